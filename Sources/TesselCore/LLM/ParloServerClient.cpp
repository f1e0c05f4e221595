#include "ParloServerClient.h"

#include "LLM/LLMError.h"
#include "Support/Json.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

QNetworkRequest makeRequest(const QUrl &url, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    // The token must never follow a redirect to another origin, nor from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

LLMError completionError(const ParloServer::ServerError &failure)
{
    if (failure.kind() == ParloServer::ServerError::Kind::unreachable)
        return LLMError::transport(failure.message());
    if (failure.code() == QLatin1String("unauthorized"))
        return LLMError::http(401, failure.message());
    return LLMError::http(0, failure.message());
}

} // namespace

ParloServerClient::ParloServerClient(ParloServer server, QString token,
                                     std::shared_ptr<Clock> clock)
    : m_server(std::move(server)), m_token(std::move(token)), m_clock(std::move(clock))
{ }

Json ParloServerClient::body(const LLMRequest &request)
{
    Json body = Json::object();
    body["purpose"] = request.purpose.value_or(QStringLiteral("format"));
    if (request.kind)
        body["kind"] = *request.kind;
    if (request.dictation)
        body["dictation"] = *request.dictation;
    body["request"] = request;
    return body;
}

bool ParloServerClient::mayCarryToken(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

QCoro::Task<LLMResponse> ParloServerClient::complete(LLMRequest request, CancelToken cancel)
{
    return run(m_server, m_token, m_clock, std::move(request), std::move(cancel));
}

QCoro::Task<LLMResponse> ParloServerClient::run(ParloServer server, QString token,
                                                std::shared_ptr<Clock> clock, LLMRequest request,
                                                CancelToken cancel)
{
    const double started = clock->now();
    const QByteArray payload = JsonCoding::encode(body(request));
    const QUrl url = server.url(QStringLiteral("v1/complete"));
    if (!mayCarryToken(url))
        throw LLMError::transport(
            QStringLiteral("The Parlo server address must use https; nothing was sent."));

    QNetworkRequest urlRequest = makeRequest(url, requestTimeoutMs);
    urlRequest.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    urlRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const Async::LaterPtr<QNetworkReply> reply(server.session->post(urlRequest, payload));
    co_await Async::wait(reply.get(), cancel);

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No complete answer: connection, time-out, a refused redirect, an answer cut off (the
    // network and proxy errors are the codes below 200).
    if (!statusAttribute.isValid()
        || (reply->error() != QNetworkReply::NoError && reply->error() < 200))
        throw completionError(ParloServer::ServerError::unreachable(reply->errorString()));

    const int status = statusAttribute.toInt();
    const QByteArray answer = reply->readAll();
    if (status < 200 || status > 299)
        throw completionError(ParloServer::refusal(answer, status));

    const Json json = JsonCoding::decode(answer);
    LLMResponse response;
    response.text = JsonCoding::required<QString>(json, "text");
    response.finishReason = JsonCoding::optional<QString>(json, "finishReason");
    response.promptTokens = JsonCoding::optional<qint64>(json, "promptTokens");
    response.outputTokens = JsonCoding::optional<qint64>(json, "outputTokens");
    response.cachedTokens = JsonCoding::optional<qint64>(json, "cachedTokens");
    response.modelVersion = JsonCoding::optional<QString>(json, "modelVersion");
    response.latencySeconds = clock->now() - started;
    response.attemptSeconds = response.latencySeconds;
    co_return response;
}

void ParloServerClient::warmUp()
{
    const QNetworkRequest request
        = makeRequest(m_server.url(QStringLiteral("v1/health")), healthTimeoutMs);
    Async::detach([session = m_server.session, request]() -> QCoro::Task<> {
        const Async::LaterPtr<QNetworkReply> reply(session->get(request));
        co_await Async::wait(reply.get());
    });
}
