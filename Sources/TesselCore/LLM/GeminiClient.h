#pragma once

// The completion client of the Gemini API's generateContent call, with the user's own key:
// request building, answer and error reading, retries with back-off, and a warm-up request.

#include "LLM/LLMClient.h"
#include "LLM/RateLimiter.h"
#include "Support/Async.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;

class GeminiClient : public LLMClient
{
public:
    // Waits between attempts; must not fail. The default waits on the client's clock and ends
    // at once, without failing, when the token is cancelled.
    using Sleep = std::function<QCoro::Task<>(double seconds, CancelToken token)>;

    // `session` carries every request and is used on the thread that calls complete and warmUp.
    GeminiClient(QString apiKey, std::shared_ptr<QNetworkAccessManager> session,
                 int maxAttempts = 7, std::shared_ptr<RateLimiter> rateLimiter = nullptr,
                 Sleep sleep = {}, std::shared_ptr<Clock> clock = Clock::real());

    // One completion with retries; each answer is read within the size cap and the attempt's
    // deadline (on the client's clock), and either overrun counts as a transport failure.
    // Fails with LLMError, with the JSON decoder's DecodingError, or
    // with Cancelled: cancelling aborts the request in flight and ends the completion at once.
    QCoro::Task<LLMResponse> complete(LLMRequest request, CancelToken cancel) override;
    // Sends a short HEAD request to the API host in the background; reports nothing.
    void warmUp() override;

    static QUrl baseURL(); // the API's "v1beta/models" address
    // The diagnostic lines are on: parlo.llm debug (TESSEL_VERBOSE=1 is the shorthand).
    static bool verbose();

    struct URLRequest
    {
        QNetworkRequest request;
        QByteArray body;
    };
    // Fails with DecodingError when the response schema is not JSON.
    URLRequest makeURLRequest(const LLMRequest &request) const;
    // The answer of a 200 response; fails with LLMError (blocked, emptyResponse) or DecodingError.
    static LLMResponse parse(const QByteArray &body, double latencySeconds);
    // min(2^attempt, 60) seconds times a random factor from 0.8 to 1.2.
    static double backoff(int attempt);

    static constexpr int requestTimeoutMs = 120000; // idle time-out of one attempt
    static constexpr double attemptDeadlineSeconds = 120; // a whole attempt, however it drips
    static constexpr qint64 maximumAnswerBytes = 4 * 1024 * 1024;
    static constexpr int warmUpTimeoutMs = 5000;

private:
    struct Fields
    {
        QString apiKey;
        std::shared_ptr<QNetworkAccessManager> session;
        int maxAttempts;
        std::shared_ptr<RateLimiter> rateLimiter;
        Sleep sleep;
        std::shared_ptr<Clock> clock;
    };
    // Works on copies of the fields, so a completion never touches a client that went away.
    static QCoro::Task<LLMResponse> run(Fields fields, URLRequest request, QString model,
                                        CancelToken cancel);

    Fields m_fields;
};
