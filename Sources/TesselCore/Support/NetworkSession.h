#pragma once

// Network sessions (QNetworkAccessManager) whose connection thread ends with the application
// object.

#include <memory>

class QNetworkAccessManager;

namespace NetworkSession {

// A new session. A request still waited for when the application object goes (a task started
// and forgotten, say) keeps its session alive past it, and with the session the thread that
// carries its connections. That thread must not turn its event loop while the application object
// is being destroyed, so it is ended when the application object goes, whoever still holds the
// session. Call on the thread that uses the session.
std::shared_ptr<QNetworkAccessManager> make();

namespace detail {
void endWithApplication(const std::shared_ptr<QNetworkAccessManager> &session);
}

// The same for a session made elsewhere (a subclass); returns it.
template<typename T> std::shared_ptr<T> endWithApplication(std::shared_ptr<T> session)
{
    detail::endWithApplication(session);
    return session;
}

} // namespace NetworkSession
