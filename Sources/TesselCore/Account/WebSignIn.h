#pragma once

// The web sign-in: the browser address of a provider's sign-in goes out, and the "parlo:"
// address the service redirects to comes back. The application hands the account session the
// system browser's implementation; tests hand in a fake.

#include "Support/Async.h"
#include "Support/Error.h"

#include <QString>
#include <QUrl>

// A sign-in failure with one sentence for the user.
class SignInError : public TesselError
{
public:
    explicit SignInError(QString message) : m_message(std::move(message)) { }
    QString message() const { return m_message; }
    QString description() const override { return m_message; }

private:
    QString m_message;
};

// The keyring did not answer, so the session could not be kept; what the user typed stays.
class KeyringNotAnswering : public SignInError
{
public:
    KeyringNotAnswering()
        : SignInError(QStringLiteral("Sign-in is waiting: the keyring isn’t answering. Check for "
                                     "a keyring prompt or restart the keyring, then try again."))
    { }
};

// The user closed the sign-in, or the service reports that it was cancelled. Like every
// cancellation it ends the flow silently.
class SignInCancelled : public Cancelled
{ };

class WebSignIn
{
public:
    static inline const QString callbackScheme = QStringLiteral("parlo");

    virtual ~WebSignIn() = default;

    // Opens `address` and gives the callback address the service redirected to. Fails with
    // SignInCancelled when the user gives up, with SignInError "The sign-in sheet couldn’t open.
    // Try again." when nothing could be opened, or with Cancelled. Main thread.
    virtual QCoro::Task<QUrl> run(QUrl address, CancelToken cancel = {}) = 0;
};
