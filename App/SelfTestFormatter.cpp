#include "SelfTestFormatter.h"

#include "LLM/GeminiClient.h"
#include "LLM/ParloServerClient.h"
#include "Support/BoundedReply.h"
#include "TesselSettings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

bool present(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

SelfTestFormatter::SelfTestFormatter(std::optional<ParloServer> service, QString secret,
                                     std::shared_ptr<QNetworkAccessManager> session)
    : m_service(std::move(service)), m_secret(std::move(secret)), m_session(std::move(session))
{ }

std::optional<SelfTestFormatter> SelfTestFormatter::choose(
    const TesselSettings &settings, const std::optional<QString> &sessionToken,
    const std::optional<QString> &apiKey, std::shared_ptr<QNetworkAccessManager> session)
{
    if (present(sessionToken))
        return SelfTestFormatter(ParloServer {settings.serverURL(), session}, *sessionToken,
                                 session);
    if (present(apiKey))
        return SelfTestFormatter(std::nullopt, *apiKey, std::move(session));
    return std::nullopt;
}

std::shared_ptr<LLMClient> SelfTestFormatter::client() const
{
    if (m_service)
        return std::make_shared<ParloServerClient>(*m_service, m_secret);
    return std::make_shared<GeminiClient>(m_secret, m_session, 7);
}

QCoro::Task<std::optional<QString>> SelfTestFormatter::unreachable(CancelToken cancel) const
{
    if (m_service) {
        const ParloServer service = *m_service;
        const BoundedReply::Limits limits {ParloServerClient::healthAnswerBytes,
                                           ParloServerClient::healthTimeoutMs / 1000.0};
        const QString where = service.baseURL.toDisplayString(QUrl::RemoveUserInfo);
        try {
            const BoundedReply::Answer answer = co_await service.exchange(
                "GET", QStringLiteral("v1/health"), std::nullopt, std::nullopt, cancel, limits);
            if (answer.status >= 200 && answer.status <= 299)
                co_return std::nullopt;
            // The service's own sentence says what is wrong; a bare status says nothing.
            co_return QStringLiteral("the Parlo service at %1 refused its health check: %2")
                .arg(where, ParloServer::refusal(answer.body, answer.status).message());
        } catch (const ParloServer::ServerError &failure) {
            co_return QStringLiteral("the Parlo service at %1 did not answer its health check: %2")
                .arg(where, failure.description());
        }
    }
    // Any answer of the host will do: it says nothing about the key, only that it is there.
    QNetworkRequest request(GeminiClient::baseURL().resolved(QUrl(QStringLiteral("/"))));
    request.setTransferTimeout(GeminiClient::warmUpTimeoutMs);
    const BoundedReply::Limits limits {64 * 1024, GeminiClient::warmUpTimeoutMs / 1000.0};
    try {
        co_await BoundedReply::read(m_session->head(request), limits, cancel, Clock::real());
        co_return std::nullopt;
    } catch (const BoundedReply::Failure &failure) {
        co_return QStringLiteral("the Gemini API could not be reached: %1")
            .arg(failure.description());
    }
}
