#pragma once

// A completion client for tests: counts its calls, remembers the requests and answers each from
// a function (by default an echo of the user text), optionally after a real delay so that calls
// overlap.

#include "LLM/LLMClient.h"
#include "LLM/LLMError.h"

#include <QList>
#include <functional>
#include <variant>
#include <vector>

class FakeLLMClient : public LLMClient
{
public:
    // Gives the answer or throws the failure for a request.
    using Answer = std::function<LLMResponse(const LLMRequest &)>;
    using Scripted = std::variant<LLMResponse, LLMError>;

    explicit FakeLLMClient(Answer answer = {});

    QCoro::Task<LLMResponse> complete(LLMRequest request, CancelToken cancel) override;
    void warmUp() override { ++warmUps; }

    // Answers the requests in turn from the list; an empty answer once it runs out.
    static Answer script(QList<Scripted> answers);
    // A plain answer with the given latency (and half of it as the attempt time).
    static LLMResponse text(const QString &answer, double latency = 0.5);

    int calls = 0;
    int warmUps = 0;
    std::vector<LLMRequest> requests;
    int delayMilliseconds = 0;
    int mostInFlight = 0;

private:
    Answer m_answer;
    int m_inFlight = 0;
};
