/*
 * Carries one URL from deliver() to the coroutine suspended in wait() through a promise slot in
 * the shared state. wait() fills the slot; a delivery, a newer wait or the destructor takes the
 * promise out before settling it, so none of them settles it twice. A filled slot is what makes
 * deliver() accept an address.
 */
#include "SignInCallback.h"

#include "Account/WebSignIn.h"

#include <QPromise>

struct SignInCallback::State
{
    std::shared_ptr<QPromise<QUrl>> pending;
};

namespace {

// Ends a waiting promise with a failure.
void fail(QPromise<QUrl> &promise, std::exception_ptr failure)
{
    promise.setException(failure);
    promise.finish();
}

} // namespace

SignInCallback::SignInCallback() : m_state(std::make_shared<State>()) { }

SignInCallback::~SignInCallback()
{
    if (const auto pending = std::exchange(m_state->pending, nullptr))
        fail(*pending, std::make_exception_ptr(SignInCancelled()));
}

QCoro::Task<QUrl> SignInCallback::wait(CancelToken cancel)
{
    // The coroutine holds its own reference to the state, so Release can still run after this
    // object is destroyed.
    const std::shared_ptr<State> state = m_state;
    if (const auto earlier = std::exchange(state->pending, nullptr))
        fail(*earlier, std::make_exception_ptr(SignInCancelled()));
    const auto promise = std::make_shared<QPromise<QUrl>>();
    promise->start();
    state->pending = promise;

    // Whatever ends the wait, this sign-in no longer takes an address.
    struct Release
    {
        std::shared_ptr<State> state;
        std::shared_ptr<QPromise<QUrl>> promise;
        ~Release()
        {
            // A newer wait may have put its own promise here by now; the comparison keeps this
            // cleanup from clearing it.
            if (state->pending == promise)
                state->pending.reset();
        }
    } release {state, promise};

    co_return co_await Async::wait(promise->future(), cancel);
}

bool SignInCallback::deliver(const QUrl &address)
{
    const auto &pending = m_state->pending;
    if (!pending || pending->isCanceled()
        || address.scheme().compare(WebSignIn::callbackScheme, Qt::CaseInsensitive) != 0)
        return false;
    // Emptied before the promise finishes, so a second address finds no promise and gets false.
    const auto promise = std::exchange(m_state->pending, nullptr);
    promise->addResult(address);
    promise->finish();
    return true;
}

bool SignInCallback::isPending() const
{
    return m_state->pending && !m_state->pending->isCanceled();
}
