#include "PulseServer.h"

#include "PulseError.h"

#include <QCoreApplication>
#include <QThread>
#include <mutex>
#include <pulse/pulseaudio.h>

namespace {

bool onMainThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

bool isConnecting(pa_context *context)
{
    if (!context)
        return false;
    const pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_CONNECTING || state == PA_CONTEXT_AUTHORIZING
        || state == PA_CONTEXT_SETTING_NAME;
}

bool isGood(pa_context *context)
{
    return context && PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
}

QString errorText(pa_context *context)
{
    return QString::fromUtf8(pa_strerror(context ? pa_context_errno(context) : PA_ERR_UNKNOWN));
}

// A one-shot timer on the loop that marks the wait as expired and wakes the waiter.
class Expiry
{
public:
    Expiry(pa_threaded_mainloop *loop, pa_context *context, std::chrono::milliseconds limit)
        : m_loop(loop), m_api(pa_threaded_mainloop_get_api(loop))
    {
        const pa_usec_t at = pa_rtclock_now() + pa_usec_t(limit.count()) * PA_USEC_PER_MSEC;
        m_event = pa_context_rttime_new(context, at, &Expiry::fire, this);
    }
    ~Expiry()
    {
        if (m_event)
            m_api->time_free(m_event);
    }
    Expiry(const Expiry &) = delete;
    Expiry &operator=(const Expiry &) = delete;

    // Without a timer the wait would be unbounded: treat that as expired at once.
    bool expired() const { return m_expired || !m_event; }

private:
    static void fire(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self)
    {
        auto *expiry = static_cast<Expiry *>(self);
        expiry->m_expired = true;
        pa_threaded_mainloop_signal(expiry->m_loop, 0);
    }

    pa_threaded_mainloop *m_loop;
    pa_mainloop_api *m_api;
    pa_time_event *m_event = nullptr;
    bool m_expired = false;
};

} // namespace

PulseServer::PulseServer(QString address, std::chrono::milliseconds timeLimit)
    : m_address(std::move(address)), m_timeLimit(timeLimit), m_loop(pa_threaded_mainloop_new())
{
    if (!m_loop)
        throw PulseError::failed(QStringLiteral("the sound client could not start"));
    // Named before it starts, so the name goes to the loop's own thread: naming a running loop
    // renames the calling thread instead.
    pa_threaded_mainloop_set_name(m_loop, "pulse-loop");
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        pa_threaded_mainloop_free(m_loop);
        throw PulseError::failed(QStringLiteral("the sound client could not start"));
    }
}

PulseServer::~PulseServer()
{
    pa_threaded_mainloop_lock(m_loop);
    dropContextLocked();
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

std::shared_ptr<PulseServer> PulseServer::shared()
{
    static std::mutex mutex;
    static std::shared_ptr<PulseServer> server;
    std::lock_guard lock(mutex);
    if (!server)
        server = std::make_shared<PulseServer>();
    return server;
}

std::shared_ptr<PulseServer> PulseServer::sharedIfReachable()
{
    try {
        return shared();
    } catch (const PulseError &) {
        return nullptr;
    }
}

PulseServer::Session PulseServer::open()
{
    pa_threaded_mainloop_lock(m_loop);
    try {
        connectLocked();
    } catch (...) {
        pa_threaded_mainloop_unlock(m_loop);
        throw;
    }
    return Session(*this);
}

PulseServer::Session PulseServer::hold()
{
    pa_threaded_mainloop_lock(m_loop);
    return Session(*this);
}

void PulseServer::signal()
{
    pa_threaded_mainloop_signal(m_loop, 0);
}

void PulseServer::signalCallback(void *server)
{
    static_cast<PulseServer *>(server)->signal();
}

void PulseServer::setOnSourcesChanged(std::function<void()> listener)
{
    pa_threaded_mainloop_lock(m_loop);
    m_onSourcesChanged = std::move(listener);
    if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        subscribeLocked();
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseServer::subscribeLocked()
{
    if (!m_onSourcesChanged)
        return;
    pa_context_set_subscribe_callback(
        m_context,
        [](pa_context *, pa_subscription_event_type_t event, uint32_t, void *self) {
            auto *server = static_cast<PulseServer *>(self);
            const int facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const int type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            // A source's own changes (its volume, running or suspended) change nothing that
            // matters here; its coming and going and the server's default do.
            const bool matters = facility == PA_SUBSCRIPTION_EVENT_SERVER
                || (facility == PA_SUBSCRIPTION_EVENT_SOURCE
                    && type != PA_SUBSCRIPTION_EVENT_CHANGE);
            if (matters && server->m_onSourcesChanged)
                server->m_onSourcesChanged();
        },
        this);
    const auto mask
        = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation *operation = pa_context_subscribe(m_context, mask, nullptr, nullptr))
        pa_operation_unref(operation);
}

void PulseServer::stateCallback(pa_context *context, void *self)
{
    auto *server = static_cast<PulseServer *>(self);
    server->signal();
    const pa_context_state_t state = pa_context_get_state(context);
    // Only a connection that was up can be lost: a failed attempt to connect is no change, and
    // reporting it would have the listener try again at once, and again.
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && server->m_connected) {
        server->m_connected = false;
        if (server->m_onSourcesChanged)
            server->m_onSourcesChanged();
    }
}

void PulseServer::connectLocked()
{
    if (!m_stale && m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY) {
        // Made while nobody waited for it (the main thread had given up).
        if (!m_connected) {
            m_connected = true;
            subscribeLocked();
        }
        return;
    }
    startConnectingLocked();
    pa_context *const attempt = m_context;
    const bool mainThread = onMainThread();
    // The main thread waits once for an attempt; until it ends, its later calls fail at once.
    if (mainThread && m_mainThreadGaveUp)
        throw PulseError::timedOut();
    try {
        waitLocked(
            [this] { return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY; });
    } catch (const PulseError &error) {
        // Another thread may have made the connection again meanwhile: that one is not ours to
        // drop. A wait cut short on the main thread leaves the attempt running for a later call.
        if (m_context != attempt)
            throw;
        if (error.kind() != PulseError::Kind::timedOut || m_stale)
            dropContextLocked();
        else if (mainThread)
            m_mainThreadGaveUp = true;
        throw;
    }
    m_connected = true;
    subscribeLocked();
}

void PulseServer::startConnectingLocked()
{
    if (!m_stale && isConnecting(m_context)
        && std::chrono::steady_clock::now() - m_connectingSince < m_timeLimit)
        return;
    dropContextLocked();
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Parlo");
    if (!m_context)
        throw PulseError::failed(QStringLiteral("the sound client could not start"));
    m_connectingSince = std::chrono::steady_clock::now();
    m_mainThreadGaveUp = false;
    pa_context_set_state_callback(m_context, &PulseServer::stateCallback, this);
    const QByteArray address = m_address.toUtf8();
    if (pa_context_connect(m_context, m_address.isEmpty() ? nullptr : address.constData(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr)
        < 0) {
        const QString why = errorText(m_context);
        dropContextLocked();
        throw PulseError::unavailable(why);
    }
}

void PulseServer::waitLocked(const std::function<bool()> &done)
{
    // The main thread gives up early without condemning the connection: the server may only be
    // slow, and the wait of a worker thread decides that.
    const bool shortened = onMainThread() && mainThreadLimit < m_timeLimit;
    // The lock is released while waiting: another thread may drop the context meanwhile, and
    // then this wait is over without touching it again.
    pa_context *const context = m_context;
    if (!context)
        throw PulseError::unavailable(QStringLiteral("no connection"));
    const Expiry expiry(m_loop, context, shortened ? mainThreadLimit : m_timeLimit);
    for (;;) {
        if (m_context != context)
            throw PulseError::unavailable(QStringLiteral("the connection was made again"));
        if (done())
            return;
        if (!isGood(context))
            throw PulseError::unavailable(errorText(context));
        if (expiry.expired()) {
            if (!shortened)
                m_stale = true;
            throw PulseError::timedOut();
        }
        pa_threaded_mainloop_wait(m_loop);
    }
}

void PulseServer::dropContextLocked()
{
    if (!m_context)
        return;
    m_connected = false;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
    m_stale = false;
}

PulseServer::Session::~Session()
{
    pa_threaded_mainloop_unlock(m_server.m_loop);
}

pa_context *PulseServer::Session::context() const
{
    return m_server.m_context;
}

void PulseServer::Session::waitUntil(const std::function<bool()> &done)
{
    m_server.waitLocked(done);
}

void PulseServer::Session::complete(pa_operation *operation)
{
    if (!operation)
        throw PulseError::failed(lastError());
    pa_operation_set_state_callback(
        operation, [](pa_operation *, void *server) { signalCallback(server); }, &m_server);
    try {
        waitUntil(
            [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    } catch (...) {
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
        throw;
    }
    pa_operation_unref(operation);
}

QString PulseServer::Session::lastError() const
{
    return errorText(m_server.m_context);
}
