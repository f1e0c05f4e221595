#include "FakeParloServer.h"

FakeParloServer::Answer FakeParloServer::completion(const QString &text, const Json &more,
                                                    int status)
{
    Json body = more;
    body["text"] = text;
    return json(status, body);
}

FakeParloServer::Answer FakeParloServer::refusal(int status, const QString &code,
                                                 const QString &message)
{
    return json(status, Json {{"error", code}, {"message", message}});
}

FakeParloServer::FakeParloServer()
{
    setHandler([](const Received &request) {
        if (request.path == QLatin1String("/v1/health"))
            return json(200, Json {{"ok", true}});
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such endpoint."));
    });
}

QUrl FakeParloServer::baseURL(const QString &path) const
{
    QUrl base = url();
    base.setPath(path);
    return base;
}
