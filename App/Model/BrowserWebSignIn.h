#pragma once

// The web sign-in through the user's own browser: the service's page opens there, and the
// "parlo:" address it ends on comes back through the desktop's scheme handler, which starts a
// second Parlo that hands its arguments to this one (SingleInstance). A browser tells nobody when
// its tab is closed, so the wait ends on the user's Cancel or after a time-out.

#include "Account/SignInCallback.h"
#include "Account/WebSignIn.h"
#include "Support/AsyncClock.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class BrowserWebSignIn : public QObject, public WebSignIn
{
    Q_OBJECT

public:
    // Opens an address in the browser; false when nothing could open it.
    using Opener = std::function<bool(const QUrl &)>;

    static constexpr double defaultTimeoutSeconds = 600;

    explicit BrowserWebSignIn(Opener open = systemBrowser(),
                              std::shared_ptr<Clock> clock = Clock::real(),
                              double timeoutSeconds = defaultTimeoutSeconds,
                              QObject *parent = nullptr);

    static Opener systemBrowser();

    // Fails with SignInCancelled on cancel(), with SignInError when the browser could not open
    // or the time-out passed, and with Cancelled when `cancel` is.
    QCoro::Task<QUrl> run(QUrl address, CancelToken cancel = {}) override;
    // The user gave up waiting for the browser.
    void cancel();
    bool isWaiting() const { return m_waiting; }

    // The command line of a later launch: its "parlo:" addresses go to the waiting sign-in.
    // True when one was taken.
    bool handOver(const QStringList &arguments);

    SignInCallback &callback() { return m_callback; }

signals:
    void waitingChanged(bool waiting);

private:
    void setWaiting(bool waiting);

    Opener m_open;
    std::shared_ptr<Clock> m_clock;
    double m_timeoutSeconds;
    SignInCallback m_callback;
    std::shared_ptr<CancelSource> m_userCancel;
    bool m_waiting = false;
};
