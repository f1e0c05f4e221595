/*
 * Recognises speech in sessions, each pairing a reusable decoder with a thread of its own.
 * Starting a session takes an idle decoder or loads one on a worker, then launches the thread that
 * drains the queued samples. Finishing marks the end of input and awaits the thread's future. The
 * thread returns the decoder to the idle list after a finished or an abandoned session alike. One
 * lock per session guards its queue, and another guards the idle list shared by the sessions.
 */
#include "Speech/SystemSpeechTranscriber.h"

#include "Speech/AudioFormat.h"
#include "Speech/SphinxDecoder.h"
#include "Speech/SphinxError.h"
#include "Support/Text.h"

#include <QPromise>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Loaded decoders kept for later sessions; more than one only helps overlapping sessions.
constexpr size_t maximumIdleDecoders = 2;
// The worker checks for abandonment between blocks of this many samples (a quarter second).
constexpr size_t blockSamples = 4000;

} // namespace

struct SystemSpeechTranscriber::Decoders
{
    // The folder and the phrases are set in the transcriber's constructor and only read
    // afterwards, so they need no lock.
    QString folder;
    QStringList contextualStrings;
    std::mutex lock; // guards idle
    std::vector<std::shared_ptr<SphinxDecoder>> idle;

    // An idle decoder, or a newly loaded one (slow; never on the main thread).
    std::shared_ptr<SphinxDecoder> take()
    {
        {
            const std::lock_guard guard(lock);
            if (!idle.empty()) {
                std::shared_ptr<SphinxDecoder> decoder = std::move(idle.back());
                idle.pop_back();
                return decoder;
            }
        }
        // Loading happens after the lock is released, so a slow load does not hold up other
        // sessions taking or returning decoders.
        return std::make_shared<SphinxDecoder>(folder, contextualStrings);
    }

    void give(std::shared_ptr<SphinxDecoder> decoder)
    {
        const std::lock_guard guard(lock);
        // A decoder over the limit is not stored and goes away with its last reference.
        if (idle.size() < maximumIdleDecoders)
            idle.push_back(std::move(decoder));
    }
};

struct SystemSpeechTranscriber::Session::Worker
{
    std::shared_ptr<Decoders> decoders;
    std::shared_ptr<SphinxDecoder> decoder;

    std::mutex lock; // guards pending, accepted and ended
    std::condition_variable changed;
    std::vector<float> pending;
    // Counts samples over the whole session and is not lowered when pending is drained, so the
    // limit applies to the total length.
    size_t accepted = 0;
    bool ended = false;
    std::atomic<bool> abandoned = false;

    QPromise<QString> promise;
    QFuture<QString> future = promise.future();
    std::thread thread;

    void abandon()
    {
        {
            // The flag is atomic, yet it is set under the lock: otherwise the thread could test
            // it, miss the change and go to sleep just after the notification.
            const std::lock_guard guard(lock);
            abandoned = true;
        }
        changed.notify_one();
    }

    // A session can be stopped through abandon() or by cancelling its future, so both are checked.
    bool stopping() { return abandoned || promise.isCanceled(); }

    void run()
    {
        promise.start();
        decoder->begin();
        std::vector<float> block;
        bool last = false;
        while (!last && !stopping()) {
            {
                std::unique_lock guard(lock);
                changed.wait(guard, [this] { return !pending.empty() || ended || abandoned; });
                block.clear();
                // The swap takes the whole queue at once and leaves an empty buffer behind, so
                // append() is not blocked while the samples are decoded.
                block.swap(pending);
                // Read under the same lock as the swap. Since append() refuses samples once ended
                // is set, this block holds the last of them, and it is decoded before the loop
                // exits.
                last = ended;
            }
            // 9000 samples go in as 4000, 4000 and 1000, with a check for stopping before each
            // piece.
            for (size_t at = 0; at < block.size() && !stopping(); at += blockSamples)
                decoder->process(
                    std::span(block).subspan(at, std::min(blockSamples, block.size() - at)));
        }
        // The utterance is closed on the abandoned path too, because the decoder will be reused
        // and its next session calls begin() again.
        const QString text = decoder->end();
        if (stopping()) {
            promise.future().cancel();
        } else {
            promise.addResult(text);
        }
        // The waiter may resume before the decoder is back in the idle list, so a session started
        // at once may load another one.
        promise.finish();
        decoders->give(std::move(decoder));
    }
};

namespace {

// A decoder from the pool, loaded on a worker when none is idle. Started outside the awaiting
// coroutine: g++ 12 destroys a lambda's captures twice when the lambda is a temporary inside a
// co_await expression.
QFuture<std::shared_ptr<SphinxDecoder>>
takeDecoder(std::shared_ptr<SystemSpeechTranscriber::Decoders> decoders)
{
    // The lambda holds its own reference to the decoders, so they outlive the transcriber if it is
    // destroyed during a load.
    return QtConcurrent::run(&Async::pool(QStringLiteral("system-speech"), 2),
                             [decoders] { return decoders->take(); });
}

} // namespace

SystemSpeechTranscriber::SystemSpeechTranscriber(QLocale locale, QStringList contextualStrings,
                                                 QString modelFolder)
    : m_locale(std::move(locale)), m_contextualStrings(std::move(contextualStrings)),
      m_decoders(std::make_shared<Decoders>())
{
    m_decoders->folder = std::move(modelFolder);
    m_decoders->contextualStrings = m_contextualStrings;
}

SystemSpeechTranscriber::~SystemSpeechTranscriber() = default;

QCoro::Task<> SystemSpeechTranscriber::prepare(CancelToken cancel)
{
    // Only the language counts, so en-GB passes like en-US. A German locale is reported as "de-DE"
    // where Qt writes "de_DE".
    if (m_locale.language() != QLocale::English)
        throw SphinxError::unsupportedLocale(
            m_locale.name().replace(QLatin1Char('_'), QLatin1Char('-')));
    const QStringList missing = SphinxModel::missingParts(m_decoders->folder);
    if (!missing.isEmpty())
        throw SphinxError::modelMissing(missing.first());
    const std::shared_ptr<Decoders> decoders = m_decoders;
    const QFuture<std::shared_ptr<SphinxDecoder>> loading = takeDecoder(decoders);
    std::shared_ptr<SphinxDecoder> decoder = co_await Async::wait(loading, cancel);
    // Returning the decoder unused is the purpose of the load: the next session finds it idle.
    decoders->give(std::move(decoder));
}

QCoro::Task<QString> SystemSpeechTranscriber::transcribe(std::vector<float> samples,
                                                         CancelToken cancel)
{
    // If finish() throws, destroying the session here abandons the work and joins its thread.
    const std::unique_ptr<Session> session = co_await startStreaming(cancel);
    session->append(samples);
    co_return co_await session->finish(cancel);
}

QCoro::Task<std::unique_ptr<SystemSpeechTranscriber::Session>>
SystemSpeechTranscriber::startStreaming(CancelToken cancel)
{
    auto worker = std::make_shared<Session::Worker>();
    worker->decoders = m_decoders;
    const QFuture<std::shared_ptr<SphinxDecoder>> loading = takeDecoder(m_decoders);
    worker->decoder = co_await Async::wait(loading, cancel);
    // The thread starts only once a decoder is in hand, so a failed or cancelled load leaves none
    // to join. The raw pointer stays valid because the Session destructor joins the thread before
    // it drops its reference to the worker.
    worker->thread = std::thread([worker = worker.get()] { worker->run(); });
    // The constructor is private, which std::make_unique could not reach.
    co_return std::unique_ptr<Session>(new Session(std::move(worker)));
}

SystemSpeechTranscriber::Session::Session(std::shared_ptr<Worker> worker)
    : m_worker(std::move(worker))
{ }

SystemSpeechTranscriber::Session::~Session()
{
    // Abandoning first wakes a waiting thread; without it the join could wait forever for input.
    // The join then lasts at most for the current block and the closing of the utterance.
    m_worker->abandon();
    if (m_worker->thread.joinable())
        m_worker->thread.join();
}

void SystemSpeechTranscriber::Session::append(std::span<const float> samples)
{
    // Ten minutes at 16 kHz make 9,600,000 samples.
    static const size_t limit = size_t(maximumSessionSeconds * AudioFormat::sampleRate);
    if (samples.empty())
        return;
    {
        const std::lock_guard guard(m_worker->lock);
        if (m_worker->ended || m_worker->abandoned || m_worker->accepted >= limit)
            return;
        // Only the part that still fits is taken from the front. The check above ensures that
        // accepted is below the limit, so the subtraction cannot wrap around.
        const size_t count = std::min(samples.size(), limit - m_worker->accepted);
        m_worker->pending.insert(m_worker->pending.end(), samples.begin(), samples.begin() + count);
        m_worker->accepted += count;
    }
    m_worker->changed.notify_one();
}

QCoro::Task<QString> SystemSpeechTranscriber::Session::finish(CancelToken cancel)
{
    // The copy keeps the worker alive for the rest of the coroutine, even if the Session is
    // destroyed during the wait.
    const std::shared_ptr<Worker> worker = m_worker;
    {
        const std::lock_guard guard(worker->lock);
        worker->ended = true;
    }
    worker->changed.notify_one();
    try {
        const QString text = co_await Async::wait(worker->future, cancel);
        co_return Text::trimmed(text);
    } catch (const Cancelled &) {
        // Without this the thread would go on decoding the queued samples for a result that is no
        // longer wanted.
        worker->abandon();
        throw;
    }
}

QCoro::Task<> SystemSpeechTranscriber::Session::cancel()
{
    // Only signals the thread; waiting for it to stop is left to the destructor.
    m_worker->abandon();
    co_return;
}
