#pragma once

// Queues the samples the user agreed to share and sends them to the vendor service in batches:
// at once when `batchSize` wait, otherwise `delaySeconds` after the first one. The queue lives
// in memory only and keeps the newest `queueLimit` samples; one request is in flight at a time.
//
// Every sample is tagged with the account it was recorded under and only ever goes out with
// that account's session. Consent and the session are read from the account (SampleAccount)
// again before every request: sharing turned off or the session gone empties the queue, and
// samples of another account are dropped, never sent. The uploader holds the account weakly: an
// account that has gone shares nothing, and a batch already taken counts as sent. The account
// model owns the one uploader (through a shared pointer: uploads in progress keep it alive).
// Everything runs on the main thread.

#include "Account/SampleAccount.h"
#include "DictationSample.h"
#include "Interfaces/SampleSink.h"
#include "Support/Async.h"

#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class SampleUploader : public SampleSink, public std::enable_shared_from_this<SampleUploader>
{
public:
    using Session = SampleAccount::Session;

    // At most this many samples wait; older ones are dropped.
    static constexpr int queueLimit = 200;
    // One request carries at most this many samples.
    static constexpr int requestSize = 20;
    // The service takes no sample larger than this (in its JSON form): one that could never be
    // delivered is not queued, where it would hold back every batch behind it.
    static constexpr qsizetype sampleBytes = 64 * 1024;

    // Always owned by a shared pointer: a started upload holds the uploader until it ends.
    static std::shared_ptr<SampleUploader> create(std::weak_ptr<SampleAccount> account,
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
    SampleUploader(Private, std::weak_ptr<SampleAccount> account, std::shared_ptr<Clock> clock);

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

    std::weak_ptr<SampleAccount> m_account;
    std::shared_ptr<Clock> m_clock;

    std::deque<Waiting> m_waiting; // oldest first
    std::uint64_t m_nextID = 0;
    Job m_timer;
    bool m_sending = false;
};
