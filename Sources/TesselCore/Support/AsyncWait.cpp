#include "AsyncWait.h"

#include <QNetworkReply>
#include <QObject>
#include <cmath>
#include <mutex>

namespace Async::detail {

// What other threads use to reach the coroutine's thread: a QObject living there, cleared under
// the lock before it is deleted, so that nobody posts to a deleted object.
struct Wakeup::Relay
{
    std::mutex mutex;
    QObject *target = nullptr;
};

std::shared_ptr<Wakeup> Wakeup::make(std::coroutine_handle<> handle)
{
    return std::shared_ptr<Wakeup>(new Wakeup(handle));
}

Wakeup::Wakeup(std::coroutine_handle<> handle)
    : m_handle(handle), m_thread(QThread::currentThread()), m_relay(std::make_shared<Relay>())
{
    m_relay->target = new QObject;
}

Wakeup::~Wakeup()
{
    // First make sure no cancellation callback is still running, then retire the relay.
    m_registration.reset();
    QObject *target;
    {
        std::lock_guard lock(m_relay->mutex);
        target = std::exchange(m_relay->target, nullptr);
    }
    // Later, not now: this may run inside one of the relay's own posted calls. Posts that have
    // not run yet find the wakeup gone and do nothing.
    target->deleteLater();
    m_kept.clear();
}

void Wakeup::keepObject(QObject *object)
{
    keep(std::shared_ptr<void>(object, [](void *kept) {
        auto *object = static_cast<QObject *>(kept);
        object->disconnect();
        object->deleteLater();
    }));
}

void Wakeup::resumeHere()
{
    if (std::exchange(m_resumed, true))
        return;
    m_handle.resume();
}

void Wakeup::post(std::function<void(Wakeup &)> action)
{
    std::lock_guard lock(m_relay->mutex);
    if (!m_relay->target)
        return;
    QMetaObject::invokeMethod(
        m_relay->target,
        [weak = weak_from_this(), action = std::move(action)] {
            // Held for the whole resumption: the coroutine may drop its own reference.
            if (auto self = weak.lock())
                action(*self);
        },
        Qt::QueuedConnection);
}

void Wakeup::wake()
{
    if (QThread::currentThread() == m_thread) {
        auto self = shared_from_this();
        self->resumeHere();
    } else {
        post([](Wakeup &self) { self.resumeHere(); });
    }
}

void Wakeup::watch(const CancelToken &token, std::function<void()> onCancel)
{
    // The callback may run on any thread and at once (already cancelled): it only posts. It holds
    // the relay, not the wakeup, so the wakeup is never destroyed on a foreign thread.
    m_registration = token.onCancel(
        [relay = m_relay, weak = weak_from_this(), onCancel = std::move(onCancel)] {
            std::lock_guard lock(relay->mutex);
            if (!relay->target)
                return;
            QMetaObject::invokeMethod(
                relay->target,
                [weak, onCancel] {
                    auto self = weak.lock();
                    if (!self || self->m_resumed)
                        return;
                    self->m_cancelled = true;
                    if (onCancel)
                        onCancel();
                    self->resumeHere();
                },
                Qt::QueuedConnection);
        });
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    m_wakeup = Wakeup::make(handle);
    std::shared_ptr<ClockTimer> timer = m_clock->start(m_seconds, [weak = std::weak_ptr(m_wakeup)] {
        if (auto alive = weak.lock())
            alive->wake();
    });
    m_wakeup->keep(std::move(timer));
    m_wakeup->watch(m_token);
}

namespace {

class ReplyAwaiter
{
public:
    ReplyAwaiter(QNetworkReply *reply, CancelToken token) : m_reply(reply), m_token(token) { }
    bool await_ready() const { return !m_reply || m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_wakeup = Wakeup::make(handle);
        const auto wake = [weak = std::weak_ptr(m_wakeup)] {
            if (auto alive = weak.lock())
                alive->wake();
        };
        // Connections made with a context object die with it, so the kept context ends them
        // once the coroutine has resumed. Queued: resumed inside the reply's own signal (abort()
        // emits finished at once), the coroutine could delete the reply or its manager while
        // the reply still runs code of its own.
        auto *context = new QObject;
        m_wakeup->keepObject(context);
        QObject::connect(m_reply, &QNetworkReply::finished, context, wake, Qt::QueuedConnection);
        QObject::connect(m_reply, &QObject::destroyed, context, wake, Qt::QueuedConnection);
        m_wakeup->watch(m_token, [reply = m_reply] {
            if (reply)
                reply->abort();
        });
    }
    void await_resume() { m_wakeup.reset(); }

private:
    QPointer<QNetworkReply> m_reply;
    CancelToken m_token;
    std::shared_ptr<Wakeup> m_wakeup;
};

} // namespace

QCoro::Task<> waitForReply(QNetworkReply *reply, CancelToken token)
{
    if (token.isCancelled()) {
        if (reply)
            reply->abort();
        throw Cancelled();
    }
    co_await ReplyAwaiter(reply, token);
    token.check();
}

} // namespace Async::detail

namespace Async {

QCoro::Task<> sleep(double seconds, CancelToken token, std::shared_ptr<Clock> clock)
{
    token.check();
    if (std::isnan(seconds) || seconds <= 0)
        co_return;
    co_await detail::SleepAwaiter(seconds, token, clock);
    token.check();
}

} // namespace Async
