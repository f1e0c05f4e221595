#include "Account/SampleUploader.h"

#include "Support/Logging.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <algorithm>

std::shared_ptr<SampleUploader> SampleUploader::create(std::weak_ptr<SampleAccount> account,
                                                       std::shared_ptr<Clock> clock)
{
    return std::make_shared<SampleUploader>(Private {}, std::move(account), std::move(clock));
}

SampleUploader::SampleUploader(Private, std::weak_ptr<SampleAccount> account,
                               std::shared_ptr<Clock> clock)
    : m_account(std::move(account)), m_clock(std::move(clock))
{ }

void SampleUploader::record(const DictationSample &sample)
{
    const std::optional<Session> session = admit();
    if (!session)
        return;
    if (const qsizetype size = qsizetype(Json(sample).dump().size()); size > sampleBytes) {
        qCWarning(lcSync) << "a sample of" << size << "bytes is larger than the service takes;"
                          << "it is not shared";
        return;
    }
    m_waiting.push_back({++m_nextID, session->account, sample});
    while (m_waiting.size() > size_t(queueLimit))
        m_waiting.pop_front();

    if (waitingCount() >= batchSize)
        startFlush();
    else if (!delayedUploadPending())
        startDelayedUpload();
}

std::optional<SampleUploader::Session> SampleUploader::admit()
{
    std::optional<Session> session;
    if (const std::shared_ptr<SampleAccount> account = m_account.lock();
        account && account->sharesSamples())
        session = account->sampleSession();
    if (!session || session->token.isEmpty() || session->account.isEmpty()) {
        // Withdrawn consent and an ended session also stop what already waits.
        discardWaiting();
        return std::nullopt;
    }
    std::erase_if(m_waiting,
                  [&](const Waiting &waiting) { return waiting.account != session->account; });
    return session;
}

void SampleUploader::discardWaiting()
{
    m_waiting.clear();
    m_timer.cancel();
}

void SampleUploader::startFlush()
{
    // Started after `record` returns, so the caller never waits on the network.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self = shared_from_this()] { Async::detach(self->flush()); },
        Qt::QueuedConnection);
}

void SampleUploader::startDelayedUpload()
{
    m_timer.start([weak = weak_from_this(), seconds = delaySeconds,
                   clock = m_clock](CancelToken token) -> QCoro::Task<> {
        // Cancelled only by a flush that is already on its way, or by a discard.
        co_await Async::sleep(seconds, token, clock);
        if (const std::shared_ptr<SampleUploader> self = weak.lock())
            co_await self->flush();
    });
}

QCoro::Task<> SampleUploader::flush()
{
    const std::shared_ptr<SampleUploader> self = shared_from_this();
    m_timer.cancel();
    if (m_sending)
        co_return;
    m_sending = true;
    for (;;) {
        const std::optional<Session> session = admit();
        if (!session || m_waiting.empty())
            break;
        const size_t count = std::min(m_waiting.size(), size_t(requestSize));
        std::vector<DictationSample> batch;
        std::vector<std::uint64_t> sent;
        batch.reserve(count);
        sent.reserve(count);
        for (size_t index = 0; index < count; ++index) {
            batch.push_back(m_waiting[index].sample);
            sent.push_back(m_waiting[index].id);
        }
        try {
            // An account gone by now takes nothing more: the batch counts as sent. The account
            // is not held while the request is under way.
            std::optional<QCoro::Task<>> sending;
            if (const std::shared_ptr<SampleAccount> account = m_account.lock())
                sending.emplace(account->sendSamples(session->token, std::move(batch)));
            if (sending)
                co_await *sending;
        } catch (...) {
            // Dropped: the batch stays queued for the next attempt.
            Logging::warnGivenUp(lcSync(),
                                 "Dictation samples were not sent; they wait for the "
                                 "next attempt");
            break;
        }
        // The queue may have been trimmed or purged meanwhile: remove exactly what went out.
        std::erase_if(m_waiting, [&](const Waiting &waiting) {
            return std::binary_search(sent.begin(), sent.end(), waiting.id);
        });
    }
    m_sending = false;
}
