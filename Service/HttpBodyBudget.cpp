/*
 * Reserves bytes for request bodies and gives them back. A body whose account is still unproven
 * takes a detour: checkAccount suspends the connection, the verdict arrives through the event loop
 * of `context`, and accountChecked reserves the room or queues a refusal before it resumes the
 * connection. Each exchange records what it holds, so release returns exactly that. The mutex
 * guards the shares and the suspended set.
 */
#include "HttpServerParts.h"

#include <microhttpd.h>

// Room for request bodies: from the bytes held in all, from the share of anonymous bodies by
// address, or, once the request's account is proven from its head, from that account's share.

using HttpParts::refusal;
using HttpParts::reserve;

bool HttpServer::Shared::holdBody(Exchange &exchange, qint64 bytes, Verdict::Budget budget)
{
    // A budget of afterAccount gets here only with 0 bytes; onHead sends larger ones to
    // checkAccount.
    if (budget != Verdict::Budget::anonymous) {
        if (!reserve(held, bytes, limits.heldBytes))
            return false;
        exchange.reserved = bytes;
        return true;
    }
    const std::lock_guard lock(mutex);
    const QString group = BodyShares::addressGroup(exchange.request.peerAddress);
    if (!shares.holdAnonymous(group, bytes))
        return false;
    exchange.anonymous = bytes;
    exchange.holder = group;
    return true;
}

// The caller holds the mutex, as onCompleted does. Amounts are zeroed once returned, so a second
// call gives nothing back twice.
void HttpServer::Shared::release(Exchange &exchange)
{
    *held -= exchange.reserved;
    exchange.reserved = 0;
    shares.releaseAnonymous(exchange.holder, exchange.anonymous);
    exchange.anonymous = 0;
    shares.releaseForAccount(exchange.account, exchange.accountBytes);
    exchange.accountBytes = 0;
}

void HttpServer::Shared::checkAccount(MHD_Connection *connection,
                                      const std::shared_ptr<Exchange> &exchange, qint64 bytes)
{
    // Tells onRequest that its next call repeats the head and is not a piece of the body.
    exchange->awaitingAccount = true;
    {
        const std::lock_guard lock(mutex);
        exchange->connection = connection;
        suspended.insert(exchange.get());
        MHD_suspend_connection(connection);
    }
    // Queued only after the suspension, so no verdict can resume a connection not yet suspended.
    // The captured pointers keep the server state and the exchange alive until the verdict.
    QMetaObject::invokeMethod(
        context.data(),
        [self = shared_from_this(), exchange, bytes] {
            if (!self->accountCheck) {
                self->accountChecked(
                    exchange, bytes,
                    {false, false, 401, refusal("unauthorized", "Sign in again.")});
                return;
            }
            self->accountCheck(exchange->request, [self, exchange, bytes](const Verdict &verdict) {
                self->accountChecked(exchange, bytes, verdict);
            });
        },
        Qt::QueuedConnection);
}

bool HttpServer::Shared::holdForAccount(Exchange &exchange, qint64 account, qint64 bytes)
{
    if (!shares.holdForAccount(account, bytes))
        return false;
    // Both limits must have room. If the total is full, the share just taken goes back and the
    // exchange records nothing.
    if (!reserve(held, bytes, limits.heldBytes)) {
        shares.releaseForAccount(account, bytes);
        return false;
    }
    exchange.reserved = bytes;
    exchange.account = account;
    exchange.accountBytes = bytes;
    return true;
}

void HttpServer::Shared::accountChecked(const std::shared_ptr<Exchange> &exchange, qint64 bytes,
                                        const Verdict &verdict)
{
    const std::lock_guard lock(mutex);
    // A late verdict, after a stop or after onCompleted cleared the connection, ends here with
    // nothing reserved.
    if (!running || exchange->answered || !exchange->connection)
        return;
    QByteArray refused;
    unsigned status = unsigned(verdict.status);
    if (!verdict.pass) {
        refused = verdict.body;
    } else if (!holdForAccount(*exchange, verdict.account, bytes)) {
        refused = HttpParts::busy();
        status = MHD_HTTP_SERVICE_UNAVAILABLE;
    } else if (exchange->request.declaredLength > 0) {
        exchange->request.body.reserve(bytes);
    }
    if (!refused.isEmpty()) {
        // Answered from the head; the body that follows is not read.
        exchange->answered = true;
        // Makes onRequest stop early once resumed, instead of reading a body.
        exchange->handedOver = true;
        exchange->awaitingAccount = false;
        if (HttpParts::queueAnswer(exchange->connection, status, refused, true) != MHD_YES)
            exchange->closeWhenResumed = true;
    }
    suspended.erase(exchange.get());
    MHD_resume_connection(exchange->connection);
    // Cleared under the mutex, so a repeated verdict stops at the check above and cannot resume
    // twice.
    exchange->connection = nullptr;
}

bool HttpServer::holdMore(const std::shared_ptr<Exchange> &exchange, qint64 bytes)
{
    Shared &shared = *exchange->shared;
    const std::lock_guard lock(shared.mutex);
    // After completion release has already run, and bytes added then would never be returned.
    if (exchange->completed || !reserve(shared.held, bytes, shared.limits.heldBytes))
        return false;
    // Added to the body's own bytes, so one release covers both.
    exchange->reserved += bytes;
    return true;
}
