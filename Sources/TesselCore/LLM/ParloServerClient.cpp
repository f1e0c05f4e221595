/*
 * Turns a model request into one JSON POST and the service's answer into an LLMResponse. Control
 * passes from complete to a static coroutine that holds its own copies of the server value, token
 * and clock pointer. Failures of the exchange and refused statuses both go through
 * completionError, the latter once ParloServer::refusal has read the body; decoding failures and
 * cancellation pass through as they are. The warm-up is a detached call whose failure is only
 * logged.
 */
#include "ParloServerClient.h"

#include "LLM/LLMError.h"
#include "Shared/ServicePaths.h"
#include "Support/Json.h"
#include "Support/Logging.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <cmath>

namespace {

// The time the service gave its model, where its answer says (services before it said so send
// the code and the sentence alone).
std::optional<double> secondsGiven(const QByteArray &body)
{
    const auto json = JsonCoding::tryDecode(body);
    if (!json || !json->is_object())
        return std::nullopt;
    const auto seconds = json->find("seconds");
    if (seconds == json->end() || !seconds->is_number())
        return std::nullopt;
    // Zero, negative and non-finite values count as not said: a "seconds" of 30 gives 30, while 0
    // or the text "30" gives nothing.
    const double value = seconds->get<double>();
    if (!std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

// The kind is tested before the codes because an unreachable failure carries no code. The body
// matters only for a model_timeout, so a caller without an answer leaves it empty.
LLMError completionError(const ParloServer::ServerError &failure, const QByteArray &body = {})
{
    if (failure.kind() == ParloServer::ServerError::Kind::unreachable)
        return LLMError::transport(failure.message());
    // The code decides here, not the status that came with it, so the error says 401 either way.
    if (failure.code() == QLatin1String("unauthorized"))
        return LLMError::http(401, failure.message());
    // The model behind the service answered too late, or with nothing the service could read.
    if (failure.code() == QLatin1String("model_timeout"))
        return LLMError::timedOut(secondsGiven(body));
    if (failure.code() == QLatin1String("model_garbled"))
        return LLMError::unusableAnswer(failure.message());
    // Codes made up by refusal end here too: a 503 without a readable error object arrives as
    // "http_503".
    return LLMError::refused(failure.code(), failure.message());
}

} // namespace

ParloServerClient::ParloServerClient(ParloServer server, QString token,
                                     std::shared_ptr<Clock> clock)
    : m_server(std::move(server)), m_token(std::move(token)), m_clock(std::move(clock))
{ }

Json ParloServerClient::body(const LLMRequest &request)
{
    Json body = Json::object();
    // The purpose is present in every body, while an absent kind or dictation leaves its key out
    // instead of sending null.
    body["purpose"] = request.purpose.value_or(QStringLiteral("format"));
    if (request.kind)
        body["kind"] = *request.kind;
    if (request.dictation)
        body["dictation"] = *request.dictation;
    body["request"] = request;
    return body;
}

QCoro::Task<LLMResponse> ParloServerClient::complete(LLMRequest request, CancelToken cancel)
{
    // The static coroutine takes everything by value, so a suspended call does not depend on this
    // client still existing.
    return run(m_server, m_token, m_clock, std::move(request), std::move(cancel));
}

QCoro::Task<LLMResponse> ParloServerClient::run(ParloServer server, QString token,
                                                std::shared_ptr<Clock> clock, LLMRequest request,
                                                CancelToken cancel)
{
    const double started = clock->now();
    const QByteArray payload = JsonCoding::encode(body(request));
    BoundedReply::Answer answer;
    try {
        answer = co_await server.exchange("POST", ServicePaths::relative(ServicePaths::complete),
                                          token, payload, cancel);
    } catch (const ParloServer::ServerError &failure) {
        throw completionError(failure);
    }
    if (answer.status < 200 || answer.status > 299)
        throw completionError(ParloServer::refusal(answer.body, answer.status), answer.body);

    const Json json = JsonCoding::decode(answer.body);
    LLMResponse response;
    response.text = JsonCoding::required<QString>(json, "text");
    response.finishReason = JsonCoding::optional<QString>(json, "finishReason");
    response.promptTokens = JsonCoding::optional<qint64>(json, "promptTokens");
    response.outputTokens = JsonCoding::optional<qint64>(json, "outputTokens");
    response.cachedTokens = JsonCoding::optional<qint64>(json, "cachedTokens");
    response.modelVersion = JsonCoding::optional<QString>(json, "modelVersion");
    // Measured from before the body was encoded until the answer was decoded. With a single
    // attempt, both times are the same.
    response.latencySeconds = clock->now() - started;
    response.attemptSeconds = response.latencySeconds;
    co_return response;
}

void ParloServerClient::warmUp()
{
    // Through the same door as a completion (the built-in service's proof first); the answer is
    // read within small bounds and dropped.
    Async::detach([server = m_server]() -> QCoro::Task<> {
        try {
            co_await server.exchange("GET", ServicePaths::relative(ServicePaths::health),
                                     std::nullopt, std::nullopt, {},
                                     {healthAnswerBytes, healthTimeoutMs / 1000.0});
        } catch (...) {
            // Only a warm-up: the completion that follows reports its own failure.
            Logging::warnGivenUp(lcLLM(), "The service's health was not asked");
        }
    });
}
