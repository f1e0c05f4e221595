#pragma once

// The client value of the vendor service: its base address and the network session that
// carries its requests, with the service's failure type and the reading of a refusal.

#include "Support/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;

struct ParloServer
{
    class ServerError;

    QUrl baseURL;
    std::shared_ptr<QNetworkAccessManager> session;

    // `baseURL` with `path` (relative, e.g. "v1/complete") appended: exactly one "/" between
    // them, and a path of the base address kept.
    QUrl url(const QString &path) const;

    // The failure a refused answer stands for: the body's "error" and "message" when it is such
    // an object, else the code "http_<status>" and "The server answered with HTTP <status>.".
    static ServerError refusal(const QByteArray &body, int status);
};

class ParloServer::ServerError : public TesselError
{
public:
    enum class Kind { refused, unreachable };

    static ServerError refused(QString code, QString message);
    static ServerError unreachable(QString description);

    Kind kind() const { return m_kind; }
    QString code() const { return m_code; } // `refused` only
    QString message() const
    {
        return m_text;
    } // `refused`: the message; `unreachable`: the description
    QString description() const override;

    bool operator==(const ServerError &other) const;

private:
    ServerError(Kind kind, QString code, QString text);

    Kind m_kind;
    QString m_code;
    QString m_text;
};
