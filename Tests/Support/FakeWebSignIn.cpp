/*
 * Stands in for the browser in a web sign-in by delivering either a scripted address or the
 * service's redirect target to the callback.
 */
#include "FakeWebSignIn.h"

#include <QNetworkReply>
#include <QNetworkRequest>

FakeWebSignIn::FakeWebSignIn(std::shared_ptr<QNetworkAccessManager> network)
    : m_network(std::move(network))
{ }

QCoro::Task<QUrl> FakeWebSignIn::run(QUrl address, CancelToken cancel)
{
    opened.append(address);
    if (failure)
        std::rethrow_exception(failure);
    // Created before either delivery, so the wait is there when the address arrives.
    QCoro::Task<QUrl> waiting = callback.wait(cancel);
    if (scriptedCallback) {
        callback.deliver(*scriptedCallback);
    } else {
        QNetworkRequest request(address);
        // Following the redirect would lose the Location header that is read below.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        const Async::LaterPtr<QNetworkReply> reply(m_network->get(request));
        auto fetching = Async::wait(reply.get(), cancel);
        co_await fetching;
        callback.deliver(QUrl::fromEncoded(reply->rawHeader("Location")));
    }
    co_return co_await waiting;
}
