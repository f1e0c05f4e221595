#pragma once

// The one callback address a running web sign-in waits for. The desktop's "parlo:" handler
// forwards every address it is handed, from any page; only the first one that arrives while a
// sign-in waits is taken, so an address opened at another time cannot sign the user in.

#include "Support/Async.h"

#include <QUrl>
#include <memory>

template<typename T> class QPromise;

class SignInCallback
{
public:
    SignInCallback();
    ~SignInCallback();
    SignInCallback(const SignInCallback &) = delete;
    SignInCallback &operator=(const SignInCallback &) = delete;

    // Waits for the callback address. A later wait replaces this one, which then fails with
    // SignInCancelled; cancelling the token ends it with Cancelled.
    QCoro::Task<QUrl> wait(CancelToken cancel = {});
    // Hands `address` to the waiting sign-in. False, and nothing happens, when no sign-in waits,
    // an address was already taken for it, or it is not a "parlo:" address.
    bool deliver(const QUrl &address);
    bool isPending() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
