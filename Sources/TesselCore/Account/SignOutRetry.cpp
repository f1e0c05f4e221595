/*
 * Keeps unsent sign-outs in a list and sends them again on a timer until each is settled. keep()
 * and retry() first go through loaded(), which reads the store into m_entries; keep() then appends
 * and saves, while retry() sends a snapshot and removes what is settled. Both arm schedule(),
 * whose job calls retry() again. The object may be destroyed during any co_await, so a QPointer is
 * tested before members are used again.
 */
#include "SignOutRetry.h"

#include "Support/Logging.h"

#include <QPointer>
#include <algorithm>

namespace {

// Answers of a service that is there but cannot take the request just now.
bool passing(const QString &code)
{
    static const QStringList codes {QStringLiteral("busy"), QStringLiteral("storage_unavailable"),
                                    QStringLiteral("internal"), QStringLiteral("starting")};
    // The prefix matches a whole range of codes: "http_503" counts as passing, "http_404" does
    // not.
    return codes.contains(code) || code.startsWith(QLatin1String("http_5"))
        || code == QLatin1String("http_0");
}

} // namespace

SignOutRetry::SignOutRetry(ParloServerFactory servers, std::shared_ptr<Clock> clock,
                           QObject *parent)
    : QObject(parent), m_servers(std::move(servers)), m_clock(std::move(clock))
{ }

SignOutRetry::~SignOutRetry()
{
    m_later.cancel();
}

void SignOutRetry::setStore(std::shared_ptr<PendingSignOuts> store)
{
    m_store = std::move(store);
    // An unset list means "not read yet", so the next loaded() reads the new store; an empty list
    // means "read, nothing kept".
    m_entries.reset();
}

bool SignOutRetry::worthRetrying(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ParloServer::ServerError &error) {
        return error.kind() == ParloServer::ServerError::Kind::unreachable || passing(error.code());
    } catch (const Cancelled &) {
        // A cancelled send counts as unheard, so retry() keeps the entry.
        return true;
    } catch (...) {
        // An answer of the wrong form: the service was there and took the request.
        return false;
    }
}

double SignOutRetry::seconds() const
{
    return double(m_clock->date().toMSecsSinceEpoch()) / 1000.0;
}

QCoro::Task<> SignOutRetry::loaded()
{
    if (m_entries || !m_store)
        co_return;
    QPointer self(this);
    // Held locally because setStore() may swap m_store during the load; the list read is then
    // dropped by the comparison below.
    const std::shared_ptr<PendingSignOuts> store = m_store;
    auto loading = store->load();
    std::vector<PendingSignOuts::Entry> entries = co_await loading;
    // Another caller may have read it meanwhile and changed it since.
    if (self && !m_entries && m_store == store)
        m_entries = std::move(entries);
}

void SignOutRetry::save()
{
    // Needs m_entries to be set. The list is copied, so changes made after this call do not reach
    // this write.
    Async::detach([store = m_store, entries = *m_entries]() -> QCoro::Task<> {
        auto saving = store->save(entries);
        if (!co_await saving)
            Logging::warnGivenUp(lcSync(), "The keyring did not keep the sign-outs to send again");
    });
}

QCoro::Task<> SignOutRetry::keep(QUrl server, QString token)
{
    if (!m_store)
        co_return;
    QPointer self(this);
    auto loading = loaded();
    co_await loading;
    if (!self || !m_entries)
        co_return;
    m_entries->push_back({server.toString(), token, seconds()});
    // New entries go to the back, so the one dropped at the limit is the one that was kept first.
    if (m_entries->size() > PendingSignOuts::maximumEntries)
        m_entries->erase(m_entries->begin());
    // Written before the caller goes on to delete the session's token: both go through the
    // keyring's one writing thread, in the order they were asked.
    auto saving = m_store->save(*m_entries);
    if (!co_await saving)
        Logging::warnGivenUp(lcSync(), "The keyring did not keep a sign-out to send again");
    if (self)
        schedule();
}

QCoro::Task<> SignOutRetry::retry()
{
    if (!m_store || m_retrying)
        co_return;
    QPointer self(this);
    m_retrying = true;
    auto loading = loaded();
    co_await loading;
    if (!self)
        co_return;
    // A copy, since keep() may change m_entries during the sends and invalidate the iterators of a
    // loop over it.
    const std::vector<PendingSignOuts::Entry> tried
        = m_entries.value_or(std::vector<PendingSignOuts::Entry> {});
    std::vector<PendingSignOuts::Entry> done;
    for (const PendingSignOuts::Entry &entry : tried) {
        // keepSeconds is 180 × 86400 = 15552000, so an entry kept at 1000000 is dropped unsent
        // from 16552000 on.
        if (seconds() - entry.since >= keepSeconds) {
            done.push_back(entry);
            continue;
        }
        std::exception_ptr failure;
        try {
            const ParloServer server {QUrl(entry.server), m_servers.network, m_servers.clock};
            auto ending = server.signOut(entry.token);
            co_await ending;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        // Success and a final refusal both settle the entry; other failures leave it for the next
        // round.
        if (!failure || !worthRetrying(failure))
            done.push_back(entry);
    }
    m_retrying = false;
    // setStore() may have reset the list during the sends, which leaves nothing to remove from.
    if (!m_entries)
        co_return;
    // Sign-outs kept during the try stay.
    if (!done.empty()) {
        // Matched by value, not by position: keep() may have appended entries or dropped the first
        // one meanwhile.
        std::erase_if(*m_entries, [&](const auto &entry) {
            return std::find(done.begin(), done.end(), entry) != done.end();
        });
        save();
    }
    if (!m_entries->empty())
        schedule();
}

void SignOutRetry::retrySoon()
{
    // A list not read yet may hold something, so only a list known to be empty skips the try.
    if (!m_store || (m_entries && m_entries->empty()))
        return;
    Async::detach(retry());
}

void SignOutRetry::schedule()
{
    // Replaces a wait already running, so each keep() starts the 300 seconds anew.
    m_later.cancel();
    m_later.start(
        [this, self = QPointer(this), clock = m_clock](CancelToken cancel) -> QCoro::Task<> {
            co_await Async::sleep(retrySeconds, cancel, clock);
            if (!self)
                co_return;
            cancel.check();
            auto trying = retry();
            co_await trying;
        });
}
