#pragma once

// Sign-outs the service did not hear: a session ended here while the service was down stays
// valid there until the service takes its sign-out. This keeps each such token (in the
// PendingSignOuts store, the keyring in the application) with the address of the service that
// issued it, and sends the sign-out again until that service takes it or refuses it for good.
// Main thread only.

#include "LLM/ParloServerFactory.h"
#include "Store/PendingSignOuts.h"
#include "Support/Async.h"

#include <QObject>
#include <memory>
#include <optional>
#include <vector>

class SignOutRetry : public QObject
{
    Q_OBJECT

public:
    // While any sign-out is kept, it is sent again this often.
    static constexpr double retrySeconds = 300;
    // A kept sign-out older than this is dropped: the service has ended that session itself.
    static constexpr double keepSeconds = 180.0 * 86400;

    SignOutRetry(ParloServerFactory servers, std::shared_ptr<Clock> clock,
                 QObject *parent = nullptr);
    ~SignOutRetry() override;

    // None: nothing is kept, and `keep` and `retry` do nothing.
    void setStore(std::shared_ptr<PendingSignOuts> store);

    // Whether a failed sign-out is worth sending again: the service was out of reach, busy or
    // failing; not when it refused the token (the session is already over) or took it.
    static bool worthRetrying(const std::exception_ptr &failure);

    // Keeps the sign-out of `token` at `server` and tries it again later. Awaited before the
    // session's own token is deleted, so the token is never held by neither.
    QCoro::Task<> keep(QUrl server, QString token);
    // Sends every kept sign-out now; one at a time (a call during a try returns at once).
    QCoro::Task<> retry();
    // Starts `retry` without waiting, when anything may be kept.
    void retrySoon();
    // A try is under way.
    bool trying() const { return m_retrying; }

private:
    QCoro::Task<> loaded();
    double seconds() const;
    void save();
    void schedule();

    ParloServerFactory m_servers;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<PendingSignOuts> m_store;
    // The store's list once read; every change goes through it, and each save writes all of it.
    std::optional<std::vector<PendingSignOuts::Entry>> m_entries;
    bool m_retrying = false;
    Job m_later;
};
