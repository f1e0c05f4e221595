#pragma once

// The completion client of a user signed in to the vendor service: each completion goes to the
// service's "v1/complete" endpoint with the session token.

#include "LLM/LLMClient.h"
#include "LLM/ParloServer.h"
#include "Support/Async.h"

#include <QNetworkRequest>

class ParloServerClient : public LLMClient
{
public:
    ParloServerClient(ParloServer server, QString token,
                      std::shared_ptr<Clock> clock = Clock::real());

    // One request, no retries, read within the bounds of every service call (size cap, overall
    // deadline on the client's clock). Fails with LLMError, with the JSON decoder's
    // DecodingError, or with Cancelled (the request is aborted).
    QCoro::Task<LLMResponse> complete(LLMRequest request, CancelToken cancel) override;
    // A GET of "v1/health" in the background, without the token; reports nothing.
    void warmUp() override;

    // The JSON body sent for `request`.
    static Json body(const LLMRequest &request);
    static constexpr int healthTimeoutMs = 5000;
    static constexpr qint64 healthAnswerBytes = 64 * 1024;

private:
    static QCoro::Task<LLMResponse> run(ParloServer server, QString token,
                                        std::shared_ptr<Clock> clock, LLMRequest request,
                                        CancelToken cancel);

    ParloServer m_server;
    QString m_token;
    std::shared_ptr<Clock> m_clock;
};
