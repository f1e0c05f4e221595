#pragma once

// A completion client for tests: counts its calls, remembers the requests and answers each from
// a function (by default an echo of the user text).

#include "LLM/LLMClient.h"
#include "LLM/LLMError.h"

#include <functional>
#include <vector>

class FakeLLMClient : public LLMClient
{
public:
    // Gives the answer or throws the failure for a request.
    using Answer = std::function<LLMResponse(const LLMRequest &)>;

    explicit FakeLLMClient(Answer answer = {});

    QCoro::Task<LLMResponse> complete(LLMRequest request, CancelToken cancel) override;
    void warmUp() override { ++warmUps; }

    int calls = 0;
    int warmUps = 0;
    std::vector<LLMRequest> requests;

private:
    Answer m_answer;
};
