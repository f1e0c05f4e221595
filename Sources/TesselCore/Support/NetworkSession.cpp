#include "NetworkSession.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QThread>
#include <mutex>
#include <vector>

namespace NetworkSession {

namespace {

struct Sessions
{
    std::mutex mutex;
    std::vector<std::weak_ptr<QNetworkAccessManager>> live;
    bool endRegistered = false;
};

Sessions &sessions()
{
    static Sessions shared;
    return shared;
}

// Runs while the application object goes, before it stops being the application: each session
// still alive ends its connection thread (its requests then never finish, which no one waits
// for any more).
void endConnectionThreads()
{
    std::vector<std::shared_ptr<QNetworkAccessManager>> alive;
    {
        Sessions &all = sessions();
        std::lock_guard lock(all.mutex);
        all.endRegistered = false;
        for (const auto &session : std::exchange(all.live, {}))
            if (auto held = session.lock())
                alive.push_back(std::move(held));
    }
    for (const auto &session : alive)
        if (session->thread() == QThread::currentThread())
            session->clearConnectionCache();
}

} // namespace

std::shared_ptr<QNetworkAccessManager> make()
{
    return endWithApplication(std::make_shared<QNetworkAccessManager>());
}

namespace detail {

void endWithApplication(const std::shared_ptr<QNetworkAccessManager> &session)
{
    Sessions &all = sessions();
    std::lock_guard lock(all.mutex);
    std::erase_if(all.live, [](const auto &session) { return session.expired(); });
    all.live.push_back(session);
    if (!all.endRegistered) {
        qAddPostRoutine(endConnectionThreads);
        all.endRegistered = true;
    }
}

} // namespace detail

} // namespace NetworkSession
