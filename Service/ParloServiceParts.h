#pragma once

// What the files of ParloService share (ParloService.cpp: starting, stopping and the door;
// ParloServiceRouting.cpp: each request from its head to its answer; ParloServiceSignIn.cpp and
// ParloServiceEndpoints.cpp: the endpoints): the request being answered and the refusals they
// all give. Not for use outside them.

#include "ParloService.h"
#include "ServiceJson.h"
#include "ServiceRoutes.h"
#include "ServiceStore.h"

#include "Shared/AccountStatus.h"

#include <QElapsedTimer>
#include <algorithm>

namespace ParloServiceParts {

using Json = nlohmann::json;

inline Json refusalBody(const QString &code, const QString &message)
{
    return Json {{"error", code.toStdString()}, {"message", message.toStdString()}};
}

inline const QString sessionEnded = QStringLiteral("Your session has ended. Sign in again.");
inline const QString accountDeleted = QStringLiteral("account_deleted");

// The refusal of a token that opens no session. The code stays "unauthorized", which every
// client acts on; "reason" says why for those that read it: "account_deleted" or
// "session_ended".
inline Json sessionRefusal(const std::optional<QString> &reason = std::nullopt)
{
    if (reason == accountDeleted) {
        Json body = refusalBody(QStringLiteral("unauthorized"),
                                QStringLiteral("This Parlo account was deleted. Sign in to start "
                                               "a new one."));
        body["reason"] = accountDeleted.toStdString();
        return body;
    }
    Json body = refusalBody(QStringLiteral("unauthorized"), sessionEnded);
    body["reason"] = "session_ended";
    return body;
}

inline Json storageUnavailable()
{
    return refusalBody(QStringLiteral("storage_unavailable"),
                       QStringLiteral("The Parlo service can't reach its database just now. Try "
                                      "again in a moment."));
}

inline Json internalFailure()
{
    return refusalBody(QStringLiteral("internal"),
                       QStringLiteral("The Parlo service failed. Try again."));
}

inline QByteArray retryHeader(int seconds)
{
    return QByteArray::number(std::max(1, seconds));
}

inline int secondsFrom(qint64 ms)
{
    return int(std::max<qint64>(1, (ms + 999) / 1000));
}

inline Json statusJson(const ServiceStore::Account &account)
{
    return AccountStatus {account.email, account.name, account.tips, account.doNotSell,
                          account.eighteenOrOlder}
        .toJson();
}

} // namespace ParloServiceParts

// One request being answered: what the handlers read of it, and the way back, which may be
// taken later (mail, formatting) unless the connection went away meanwhile.
class ParloService::Exchange
{
public:
    QByteArray method;
    QString path;
    QByteArray authorization;
    qint64 declaredLength = -1;
    QByteArray body;
    QString address;
    QElapsedTimer timer;
    std::shared_ptr<HttpServer::Exchange> transport;
    bool answered = false;
    // A large body is parsed off the service's thread, its memory held first; the request is
    // routed again with the result.
    std::optional<ServiceJson::Parsed> parsed;
    bool parseRefused = false; // no room for its parse among the bytes held
    // Once checked: its endpoint, its body, its session's token hash (an account's endpoint)
    // and, for health, what the model says of itself.
    const ServiceRoutes::Route *route = nullptr;
    Json json = Json::object();
    QString tokenHash;
    bool modelConfigured = false;
    QString modelName;

    void send(int status, const QByteArray &data, const QByteArray &type = "application/json",
              int retryAfter = 0)
    {
        send(status, std::vector<QByteArray> {data}, type, retryAfter);
    }
    // An answer written in parts, joined only where it is sent.
    void send(int status, std::vector<QByteArray> parts,
              const QByteArray &type = "application/json", int retryAfter = 0)
    {
        if (answered)
            return;
        answered = true;
        if (retryAfter > 0)
            HttpServer::answer(transport, status, std::move(parts), type,
                               {{"Retry-After", ParloServiceParts::retryHeader(retryAfter)}});
        else
            HttpServer::answer(transport, status, std::move(parts), type);
    }
};
