/*
 * Runs one browser sign-in at a time as a coroutine that waits for the callback address. handOver
 * delivers that address; the user's Cancel, the time-out, a failed opening and a newer run all end
 * the wait through the same stop source. Since they look alike to the wait, run works out
 * afterwards which of them it was and throws the matching error.
 */
#include "BrowserWebSignIn.h"

#include <QDesktopServices>

namespace {

QString openFailure()
{
    return QStringLiteral("The browser couldn’t open the sign-in page. Try again.");
}
QString timedOutFailure()
{
    return QStringLiteral("Sign-in took too long. Try again.");
}

} // namespace

BrowserWebSignIn::BrowserWebSignIn(Opener open, std::shared_ptr<Clock> clock, double timeoutSeconds,
                                   QObject *parent)
    : QObject(parent), m_open(std::move(open)), m_clock(std::move(clock)),
      m_timeoutSeconds(timeoutSeconds)
{ }

BrowserWebSignIn::Opener BrowserWebSignIn::systemBrowser()
{
    return [](const QUrl &address) { return QDesktopServices::openUrl(address); };
}

QCoro::Task<QUrl> BrowserWebSignIn::run(QUrl address, CancelToken cancel)
{
    // A newer run replaces this one, as a newer wait on the callback does.
    if (m_userCancel)
        m_userCancel->cancel();
    const auto stop = std::make_shared<CancelSource>(cancel);
    m_userCancel = stop;
    // Shared with the timer's callback, so that a time-out can be told from the user's Cancel
    // after the wait ends.
    auto timedOut = std::make_shared<bool>(false);
    const std::unique_ptr<ClockTimer> timer = m_clock->start(m_timeoutSeconds, [stop, timedOut] {
        *timedOut = true;
        stop->cancel();
    });

    // Waiting before the browser opens: a quick browser's answer must not find nobody.
    QCoro::Task<QUrl> waiting = m_callback.wait(stop->token());
    setWaiting(true);
    const bool opened = m_open(address);
    if (!opened)
        stop->cancel();

    // The failure is kept rather than thrown at once, so the tidying below runs on either outcome.
    std::exception_ptr failure;
    QUrl result;
    try {
        result = co_await waiting;
    } catch (...) {
        failure = std::current_exception();
    }
    // A newer run may have put its own stop source here by now; clearing that would leave Cancel
    // without effect for it and report its wait as over.
    if (m_userCancel == stop) {
        m_userCancel.reset();
        setWaiting(false);
    }
    // An address that arrived wins, even if the time-out passed meanwhile.
    if (!failure)
        co_return result;
    // The order decides which cause is reported when several apply: a failed opening, then the
    // caller's cancel, then the time-out.
    if (!opened)
        throw SignInError(openFailure());
    if (cancel.isCancelled())
        throw Cancelled();
    if (*timedOut)
        throw SignInError(timedOutFailure());
    try {
        std::rethrow_exception(failure);
    } catch (const SignInCancelled &) {
        throw;
    } catch (const Cancelled &) {
        // The user's Cancel, or a newer run took over.
        throw SignInCancelled();
    }
}

void BrowserWebSignIn::cancel()
{
    if (m_userCancel)
        m_userCancel->cancel();
}

bool BrowserWebSignIn::handOver(const QStringList &arguments)
{
    bool taken = false;
    for (const QString &argument : arguments) {
        // Schemes ignore case, so "PARLO:" is accepted too. Each matching argument is delivered,
        // even after one was taken.
        if (argument.startsWith(WebSignIn::callbackScheme + QLatin1Char(':'), Qt::CaseInsensitive))
            taken = m_callback.deliver(QUrl(argument)) || taken;
    }
    return taken;
}

void BrowserWebSignIn::setWaiting(bool waiting)
{
    if (m_waiting == waiting)
        return;
    m_waiting = waiting;
    emit waitingChanged(waiting);
}
