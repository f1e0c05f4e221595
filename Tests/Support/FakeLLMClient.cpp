#include "FakeLLMClient.h"

FakeLLMClient::FakeLLMClient(Answer answer) : m_answer(std::move(answer))
{
    if (!m_answer) {
        m_answer = [](const LLMRequest &request) {
            LLMResponse response;
            response.text = request.userText;
            response.latencySeconds = 0.5;
            return response;
        };
    }
}

QCoro::Task<LLMResponse> FakeLLMClient::complete(LLMRequest request, CancelToken cancel)
{
    cancel.check();
    ++calls;
    requests.push_back(request);
    co_return m_answer(request);
}
