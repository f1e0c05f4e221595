#pragma once

// The single owner of the connection to the sound server (PulseAudio, or PipeWire through its
// Pulse service): one threaded main loop and one context, connected on first use and again after
// the server went away. Every wait on the server is bounded by the time limit, so a missing,
// stopped or vanished server is a PulseError, never a hang. On the application's main thread a
// wait is bounded much tighter (mainThreadLimit), so that windows, bar and talk key never
// freeze: a connection the main thread stops waiting for goes on in the loop, and a later call
// finds it made. Callbacks run on the loop's thread with the loop's lock held; everything else
// takes the lock through a Session.

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

class PulseServer
{
public:
    static constexpr std::chrono::milliseconds defaultTimeLimit {2000};
    // The longest single wait on the application's main thread. A local server answers within
    // a few milliseconds; one that is restarting or stalled costs the interface no more.
    static constexpr std::chrono::milliseconds mainThreadLimit {80};

    // `address` is a server string as PULSE_SERVER takes it; empty for the user's own server.
    explicit PulseServer(QString address = {},
                         std::chrono::milliseconds timeLimit = defaultTimeLimit);
    ~PulseServer();
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    // The user's server, made on first use and kept for the life of the process.
    static std::shared_ptr<PulseServer> shared();
    // The shared server, or null when it cannot be reached: for adapters that work without one.
    static std::shared_ptr<PulseServer> sharedIfReachable();

    // Holds the loop's lock while it lives, over a ready context. Never made on the loop's
    // thread (callbacks already hold the lock).
    class Session
    {
    public:
        ~Session();
        Session(const Session &) = delete;
        Session &operator=(const Session &) = delete;

        pa_context *context() const;
        // Waits, with the lock released meanwhile, until `done` holds. Callbacks that change what
        // `done` reads call PulseServer::signal. Throws when the server goes away or the time
        // limit passes.
        void waitUntil(const std::function<bool()> &done);
        // Waits for the operation to end, then releases it; throws as waitUntil does, and
        // `failed` when the server refused to start it (null).
        void complete(pa_operation *operation);
        // The server's words for the last failure of this connection.
        QString lastError() const;

    private:
        friend class PulseServer;
        explicit Session(PulseServer &server) : m_server(server) { }
        PulseServer &m_server;
    };

    // Locks the loop and connects when needed; throws PulseError.
    Session open();
    // Only locks the loop, for tearing down streams whatever the server's state; its context
    // may be missing or dead, and it must not wait.
    Session hold();

    // Wakes whoever waits in a Session; for callbacks.
    void signal();
    static void signalCallback(void *server);

    // Called on the loop's thread, with the loop's lock held, when an input source comes or
    // goes, the server's default source changes, or the connection ends; it must only hand work
    // to another thread. Heard from the next connection on (or the current one). One listener;
    // nothing clears it but another call.
    void setOnSourcesChanged(std::function<void()> listener);

private:
    void connectLocked();
    // Starts a connection, unless one is under way and still within the time limit.
    void startConnectingLocked();
    void waitLocked(const std::function<bool()> &done);
    void dropContextLocked();
    void subscribeLocked();
    static void stateCallback(pa_context *context, void *server);

    QString m_address;
    std::chrono::milliseconds m_timeLimit;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    // Set after a time-out: the connection can no longer be trusted and is made again.
    bool m_stale = false;
    // When the current context started connecting: an attempt nobody waits for any more is
    // given up once the time limit has passed.
    std::chrono::steady_clock::time_point m_connectingSince;
    // The main thread stopped waiting for the current attempt.
    bool m_mainThreadGaveUp = false;
    std::function<void()> m_onSourcesChanged; // under the loop's lock
    bool m_connected = false; // the context reached ready and has not ended since
};
