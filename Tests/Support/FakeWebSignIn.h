#pragma once

// The browser of a web sign-in: it opens the start address without following the redirect and
// hands the "parlo:" address it was sent to back through a SignInCallback, as the desktop's
// handler does. Tests may script the callback address or a failure instead.

#include "Account/SignInCallback.h"
#include "Account/WebSignIn.h"

#include <QList>
#include <QNetworkAccessManager>
#include <exception>
#include <memory>
#include <optional>

class FakeWebSignIn : public WebSignIn
{
public:
    explicit FakeWebSignIn(std::shared_ptr<QNetworkAccessManager> network);

    QList<QUrl> opened; // every start address, in order
    std::optional<QUrl> scriptedCallback; // delivered instead of the service's redirect
    std::exception_ptr failure; // thrown instead of opening anything
    SignInCallback callback;

    QCoro::Task<QUrl> run(QUrl address, CancelToken cancel = {}) override;

private:
    std::shared_ptr<QNetworkAccessManager> m_network;
};
