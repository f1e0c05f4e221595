#include "ParloServer.h"

#include "Support/Json.h"

QUrl ParloServer::url(const QString &path) const
{
    QUrl url = baseURL;
    QString basePath = url.path();
    if (!basePath.endsWith(QLatin1Char('/')))
        basePath += QLatin1Char('/');
    url.setPath(basePath + path);
    return url;
}

ParloServer::ServerError ParloServer::refusal(const QByteArray &body, int status)
{
    if (const auto json = JsonCoding::tryDecode(body); json && json->is_object()) {
        const auto error = json->find("error");
        const auto message = json->find("message");
        if (error != json->end() && error->is_string() && message != json->end()
            && message->is_string())
            return ServerError::refused(QString::fromStdString(error->get<std::string>()),
                                        QString::fromStdString(message->get<std::string>()));
    }
    return ServerError::refused(QStringLiteral("http_%1").arg(status),
                                QStringLiteral("The server answered with HTTP %1.").arg(status));
}

ParloServer::ServerError::ServerError(Kind kind, QString code, QString text)
    : m_kind(kind), m_code(std::move(code)), m_text(std::move(text))
{ }

ParloServer::ServerError ParloServer::ServerError::refused(QString code, QString message)
{
    return ServerError(Kind::refused, std::move(code), std::move(message));
}

ParloServer::ServerError ParloServer::ServerError::unreachable(QString description)
{
    return ServerError(Kind::unreachable, {}, std::move(description));
}

QString ParloServer::ServerError::description() const
{
    if (m_kind == Kind::refused)
        return m_text;
    return QStringLiteral("Can't reach the Parlo server: ") + m_text;
}

bool ParloServer::ServerError::operator==(const ServerError &other) const
{
    return m_kind == other.m_kind && m_code == other.m_code && m_text == other.m_text;
}
