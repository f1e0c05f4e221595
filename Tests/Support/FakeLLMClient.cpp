/*
 * Each call to complete is counted and recorded, sleeps if a delay is set, and then takes its
 * answer from the one function held in m_answer, which is the caller's, the default echo or a list
 * played back by script.
 */
#include "FakeLLMClient.h"

#include <memory>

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

FakeLLMClient::Answer FakeLLMClient::script(QList<Scripted> answers)
{
    // Copies of the returned function share this one list, so an answer taken through one copy is
    // gone for the others.
    auto remaining = std::make_shared<QList<Scripted>>(std::move(answers));
    return [remaining](const LLMRequest &) -> LLMResponse {
        if (remaining->isEmpty())
            throw LLMError::emptyResponse(std::nullopt);
        const Scripted next = remaining->takeFirst();
        if (const auto *error = std::get_if<LLMError>(&next))
            throw *error;
        return std::get<LLMResponse>(next);
    };
}

LLMResponse FakeLLMClient::text(const QString &answer, double latency)
{
    LLMResponse response;
    response.text = answer;
    response.latencySeconds = latency;
    response.attemptSeconds = latency / 2;
    return response;
}

QCoro::Task<LLMResponse> FakeLLMClient::complete(LLMRequest request, CancelToken cancel)
{
    cancel.check();
    ++calls;
    requests.push_back(request);
    mostInFlight = std::max(mostInFlight, ++m_inFlight);
    // The destructor lowers the count on every way out, including when m_answer throws, so
    // mostInFlight stays a true peak of overlapping calls.
    struct Landing
    {
        int &inFlight;
        ~Landing() { --inFlight; }
    } landing {m_inFlight};
    if (delayMilliseconds > 0)
        co_await Async::sleep(delayMilliseconds / 1000.0, cancel);
    co_return m_answer(request);
}
