/*
 * Turns a completion request into an HTTPS POST, repeats it while failures look temporary, and
 * turns the outcome into a response or a typed error. The request is built once; the retry loop
 * then works on a copy of the client's fields and posts the same bytes on each pass. A pass waits
 * for the rate limiter if there is one, posts, and then returns, throws or sleeps before the next.
 * Warming up is a separate, detached request that shares only the network session and the host.
 */
#include "GeminiClient.h"

#include "LLM/GeminiErrorBody.h"
#include "LLM/LLMError.h"
#include "Support/BoundedReply.h"
#include "Support/Json.h"
#include "Support/Logging.h"
#include "Support/Text.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>

namespace {

// Shared by the completion URL and the warm-up, so that both go to the same host.
const char *const apiHost = "generativelanguage.googleapis.com";

// Swallows the cancellation and just returns early, so a caller must check the token after each
// sleep, as the retry loop does.
QCoro::Task<> sleepOn(std::shared_ptr<Clock> clock, double seconds, CancelToken token)
{
    try {
        co_await Async::sleep(seconds, token, clock);
    } catch (const Cancelled &) { }
}

void writeLine(const QString &line)
{
    qCDebug(lcLLM, "%s", qUtf8Printable(line));
}

// Cuts between grapheme clusters, so an emoji or accented letter is never split. The boundaries
// include both ends, hence one more than there are characters: "abcd" gives 0 to 4, and a count of
// 2 cuts at offset 2, leaving "ab".
QString firstCharacters(const QString &text, qsizetype count)
{
    const QList<qsizetype> bounds = Text::graphemeBoundaries(text);
    if (bounds.size() - 1 <= count)
        return text;
    return text.left(bounds.at(count));
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<Json> member(const Json &object, const char *key)
{
    return JsonCoding::optional<Json>(object, key);
}

} // namespace

GeminiClient::GeminiClient(QString apiKey, std::shared_ptr<QNetworkAccessManager> session,
                           int maxAttempts, std::shared_ptr<RateLimiter> rateLimiter, Sleep sleep,
                           std::shared_ptr<Clock> clock)
    : m_fields {std::move(apiKey),      std::move(session), maxAttempts,
                std::move(rateLimiter), std::move(sleep),   std::move(clock)}
{
    // Binds the stored clock, since the parameter has been moved from by now. Default waits thus
    // run on the clock that also measures latency; a sleep passed in replaces them.
    if (!m_fields.sleep)
        m_fields.sleep = std::bind_front(sleepOn, m_fields.clock);
}

QUrl GeminiClient::baseURL()
{
    static const QUrl url(QStringLiteral("https://%1/v1beta/models").arg(QLatin1String(apiHost)));
    return url;
}

bool GeminiClient::verbose()
{
    return lcLLM().isDebugEnabled();
}

// Doubles with each attempt up to 60 seconds, then spreads by 0.8 to 1.2 so that clients do not
// retry in step. Attempt 1 waits 1.6 to 2.4 seconds; attempt 6 is capped from 64 to 60 and waits
// 48 to 72, as the spread comes after the cap.
double GeminiClient::backoff(int attempt)
{
    const double base = std::min(std::pow(2.0, attempt), 60.0);
    return base * (0.8 + 0.4 * QRandomGenerator::system()->generateDouble());
}

GeminiClient::URLRequest GeminiClient::makeURLRequest(const LLMRequest &request) const
{
    Json settings = Json::object();
    settings["temperature"] = request.temperature;
    settings["maxOutputTokens"] = request.maxOutputTokens;
    if (request.thinkingLevel)
        settings["thinkingConfig"] = Json {{"thinkingLevel", *request.thinkingLevel}};
    // The schema is held as JSON text and decoded here, so that it is nested in the body as JSON
    // and not as a quoted string.
    if (request.responseSchemaJSON) {
        settings["responseMimeType"] = "application/json";
        settings["responseJsonSchema"] = JsonCoding::decode(request.responseSchemaJSON->toUtf8());
    }
    Json body = Json::object();
    body["systemInstruction"]
        = Json {{"parts", Json::array({Json {{"text", request.systemPrompt}}})}};
    body["contents"] = Json::array(
        {Json {{"role", "user"}, {"parts", Json::array({Json {{"text", request.userText}}})}}});
    body["generationConfig"] = settings;

    // The model name is one path segment: encoded, so that it cannot reach another path.
    QUrl url = baseURL();
    // TolerantMode keeps the escapes just made: "a/b" stays "a%2Fb", where setPath's default mode
    // would encode the percent sign again.
    url.setPath(url.path() + QLatin1Char('/')
                    + QString::fromLatin1(QUrl::toPercentEncoding(request.model))
                    + QStringLiteral(":generateContent"),
                QUrl::TolerantMode);

    QNetworkRequest urlRequest(url);
    // This limit is on time without any bytes moving; a slow but steady answer is bounded by the
    // attempt deadline given to the reader instead.
    urlRequest.setTransferTimeout(requestTimeoutMs);
    urlRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    urlRequest.setRawHeader("x-goog-api-key", m_fields.apiKey.toUtf8());
    // The key is a header: it must never follow a redirect to another origin.
    urlRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                            QNetworkRequest::SameOriginRedirectPolicy);
    return {urlRequest, JsonCoding::encode(body)};
}

LLMResponse GeminiClient::parse(const QByteArray &body, double latencySeconds)
{
    const Json json = JsonCoding::decode(body);
    JsonCoding::requireObject(json, "GenerateContentResponse");

    std::optional<QString> blockReason;
    if (const auto feedback = member(json, "promptFeedback"))
        blockReason = JsonCoding::optional<QString>(*feedback, "blockReason");
    std::optional<Json> usage = member(json, "usageMetadata");
    // A missing usage block leaves the counts unset rather than zero, so unknown differs from none
    // used.
    const auto count = [&usage](const char *key) -> std::optional<qint64> {
        if (!usage)
            return std::nullopt;
        return JsonCoding::optional<qint64>(*usage, key);
    };
    LLMResponse response;
    response.promptTokens = count("promptTokenCount");
    response.outputTokens = count("candidatesTokenCount");
    response.thoughtTokens = count("thoughtsTokenCount");
    response.cachedTokens = count("cachedContentTokenCount");
    response.modelVersion = JsonCoding::optional<QString>(json, "modelVersion");

    const auto candidates = JsonCoding::optional<std::vector<Json>>(json, "candidates");
    // Every candidate must still have the right shape, though only the first is used.
    std::optional<QString> finishReason;
    QString text;
    if (candidates) {
        for (size_t index = 0; index < candidates->size(); ++index) {
            const Json &candidate = candidates->at(index);
            JsonCoding::requireObject(candidate, "Candidate");
            const auto reason = JsonCoding::optional<QString>(candidate, "finishReason");
            std::vector<Json> parts;
            if (const auto content = member(candidate, "content")) {
                JsonCoding::requireObject(*content, "Content");
                parts = JsonCoding::optional<std::vector<Json>>(*content, "parts")
                            .value_or(std::vector<Json> {});
            }
            QString joined;
            for (const Json &part : parts) {
                JsonCoding::requireObject(part, "Part");
                const auto partText = JsonCoding::optional<QString>(part, "text");
                const bool thought = JsonCoding::optional<bool>(part, "thought").value_or(false);
                // Thought parts are left out and the rest joined without a separator: "Hel", a
                // thought, then "lo" gives "Hello".
                if (!thought && partText)
                    joined += *partText;
            }
            if (index == 0) {
                finishReason = reason;
                text = joined;
            }
        }
    }
    // Tested after the candidates, so a malformed one is reported first, but before the empty
    // checks, because a blocked prompt may bring no candidates and would otherwise pass for an
    // empty answer.
    if (blockReason)
        throw LLMError::blocked(*blockReason);
    if (!candidates || candidates->empty())
        throw LLMError::emptyResponse(std::nullopt);
    // Here a first candidate exists, so its finish reason goes into the error and can tell why
    // there was no text, such as a reached token limit.
    if (text.isEmpty())
        throw LLMError::emptyResponse(finishReason);

    response.text = text;
    response.finishReason = finishReason;
    response.latencySeconds = latencySeconds;
    return response;
}

QCoro::Task<LLMResponse> GeminiClient::complete(LLMRequest request, CancelToken cancel)
{
    // Fails before a rate-limiter slot is taken or anything is sent.
    if (m_fields.apiKey.isEmpty())
        throw LLMError::missingAPIKey();
    URLRequest urlRequest = makeURLRequest(request);
    co_return co_await run(m_fields, std::move(urlRequest), request.model, cancel);
}

QCoro::Task<LLMResponse> GeminiClient::run(Fields fields, URLRequest request, QString model,
                                           CancelToken cancel)
{
    // Taken once, before the loop: the latency includes limiter waits, failed attempts and sleeps,
    // while the attempt time set on success covers the last post alone.
    const double started = fields.clock->now();
    int attempt = 1;
    for (;;) {
        if (fields.rateLimiter)
            co_await fields.rateLimiter->acquire(model);
        // The limiter is not given the token, so a cancellation during its wait is noticed only
        // here, before a request is spent.
        cancel.check();

        const double attemptStarted = fields.clock->now();
        BoundedReply::Answer answer;
        // The failure is carried out of the handler because C++ does not allow co_await inside a
        // catch block, and the retry has to sleep.
        std::optional<QString> transportFailure;
        try {
            answer = co_await BoundedReply::read(
                fields.session->post(request.request, request.body),
                {maximumAnswerBytes, attemptDeadlineSeconds}, cancel, fields.clock);
        } catch (const BoundedReply::Failure &failure) {
            // No complete answer: connection, time-out, an answer cut off on the way, too large
            // or too slow.
            transportFailure = failure.description();
        }
        if (transportFailure) {
            const QString description = *transportFailure;
            if (verbose())
                writeLine(QString::asprintf(
                    "[gemini] %s transport error attempt %d after %.1fs: %s", qUtf8Printable(model),
                    attempt, fields.clock->now() - attemptStarted, qUtf8Printable(description)));
            // The limit is compared after a failure, so at least one post is made; a maximum of 3
            // means three posts and two sleeps.
            if (attempt >= fields.maxAttempts)
                throw LLMError::transport(description);
            co_await fields.sleep(backoff(attempt), cancel);
            cancel.check();
            ++attempt;
            continue;
        }

        const int status = answer.status;
        const QByteArray &body = answer.body;
        if (status == 200) {
            // What parse throws leaves the loop, so a blocked or empty answer with status 200 is
            // not retried.
            LLMResponse response = parse(body, fields.clock->now() - started);
            response.attemptSeconds = fields.clock->now() - attemptStarted;
            co_return response;
        }

        const GeminiErrorBody error = GeminiErrorBody::from(body);
        // Kept in the error and shown to the user: bounded, however long the body.
        const QString message = BoundedReply::errorText(
            error.message ? *error.message
                          : strictUtf8(body).value_or(QStringLiteral("unknown error")));
        bool retryable = false;
        // The order of these tests matters. A spent daily quota also comes as 429 and must fail
        // before the general 429 retry. A 429 that mentions billing is still retried, while a 503
        // that mentions it fails at once.
        if (status == 429 && error.isDailyQuota)
            throw LLMError::dailyQuotaExhausted(message);
        if (status == 429)
            retryable = true;
        else if (message.contains(QLatin1String("billing"), Qt::CaseInsensitive))
            throw LLMError::billing(message);
        else if (status == 500 || status == 503 || status == 504)
            retryable = true;
        if (!retryable || attempt >= fields.maxAttempts)
            throw LLMError::http(status, message);

        // The server's delay is a lower bound: 30 seconds on attempt 1 beats a backoff of at most
        // 2.4, but a delay of 1 second gives way to the backoff.
        const double wait = std::max(error.retryDelay.value_or(0), backoff(attempt));
        if (verbose())
            writeLine(QString::asprintf("[gemini] %s HTTP %d attempt %d, waiting %.0fs: %s",
                                        qUtf8Printable(model), status, attempt, wait,
                                        qUtf8Printable(firstCharacters(message, 160))));
        co_await fields.sleep(wait, cancel);
        cancel.check();
        ++attempt;
    }
}

// Opens a connection early, which the network manager can reuse for the first completion. The
// request carries no API key, and its answer is not looked at.
void GeminiClient::warmUp()
{
    QNetworkRequest request(QUrl(QStringLiteral("https://%1/").arg(QLatin1String(apiHost))));
    request.setTransferTimeout(warmUpTimeoutMs);
    Async::detach([session = m_fields.session, request]() -> QCoro::Task<> {
        const Async::LaterPtr<QNetworkReply> reply(session->head(request));
        co_await Async::wait(reply.get());
    });
}
