#pragma once

// Queues the samples the user agreed to share and sends them to the vendor service in batches:
// at once when `batchSize` wait, otherwise `delaySeconds` after the first one. The queue lives
// in memory only and keeps the newest `queueLimit` samples; one request is in flight at a time.
//
// Every sample is tagged with the account it was recorded under and only ever goes out with
// that account's session. Consent and the session are read again before every request:
// sharing turned off or the session gone empties the queue, and samples of another account
// are dropped, never sent. The application model owns the one uploader (through a shared
// pointer: uploads in progress keep it alive) and wires the three operations below. Everything
// runs on the main thread.

#include "DictationSample.h"
#include "Interfaces/SampleSink.h"
#include "Support/Async.h"

#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SampleUploader : public SampleSink, public std::enable_shared_from_this<SampleUploader>
{
public:
    // The signed-in account: its session token and the account's e-mail address.
    struct Session
    {
        QString token;
        QString account;
        bool operator==(const Session &) const = default;
    };

    // The user agreed to share samples.
    using Consent = std::function<bool()>;
    // The stored session; none while signed out (no token or no account).
    using SessionReader = std::function<std::optional<Session>()>;
    // Delivers one batch with the token of the account it was recorded under; fails with the
    // service's failure. A batch that fails stays queued.
    using Send = std::function<QCoro::Task<>(QString token, std::vector<DictationSample> batch)>;

    // At most this many samples wait; older ones are dropped.
    static constexpr int queueLimit = 200;
    // One request carries at most this many samples.
    static constexpr int requestSize = 20;
    // The service takes no sample larger than this (in its JSON form): one that could never be
    // delivered is not queued, where it would hold back every batch behind it.
    static constexpr qsizetype sampleBytes = 64 * 1024;

    // Always owned by a shared pointer: a started upload holds the uploader until it ends.
    static std::shared_ptr<SampleUploader> create(Consent shouldSend, SessionReader session,
                                                  Send send,
                                                  std::shared_ptr<Clock> clock = Clock::real());

    // Queues the sample under the current account, or drops it (and everything waiting) when
    // there is no consent or no session; a sample over `sampleBytes` is dropped alone. Returns
    // at once; any upload starts afterwards.
    void record(const DictationSample &sample) override;

    // Uploads everything that waits, batch by batch, until the queue is empty or a request
    // fails. Returns at once while another upload runs. Never fails.
    QCoro::Task<> flush();

    // Forgets every waiting sample and the pending delayed upload; for sharing turned off and
    // for a session that ended. A request in flight finishes, but nothing follows it.
    void discardWaiting();

    int waitingCount() const { return int(m_waiting.size()); }
    bool sending() const { return m_sending; }
    // A delayed upload is waiting for its time.
    bool delayedUploadPending() const { return m_timer.isRunning() && !m_timer.isCancelled(); }

    // Waiting samples that start an upload at once.
    int batchSize = 10;
    // The wait before an upload when fewer than `batchSize` samples wait.
    double delaySeconds = 60.0;

private:
    struct Private
    { };

public:
    SampleUploader(Private, Consent shouldSend, SessionReader session, Send send,
                   std::shared_ptr<Clock> clock);

private:
    struct Waiting
    {
        std::uint64_t id; // identifies the sample across trimming while a batch is in flight
        QString account;
        DictationSample sample;
    };

    // The session samples may go out under now: none without consent or sign-in, in which
    // case the queue is emptied. Drops samples recorded under another account.
    std::optional<Session> admit();
    void startFlush();
    void startDelayedUpload();

    Consent m_shouldSend;
    SessionReader m_session;
    Send m_send;
    std::shared_ptr<Clock> m_clock;

    std::deque<Waiting> m_waiting; // oldest first
    std::uint64_t m_nextID = 0;
    Job m_timer;
    bool m_sending = false;
};
