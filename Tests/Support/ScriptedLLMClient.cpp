/*
 * Plays back canned completions so that callers can be tested without a model. A call logs its
 * request and picks its answer under the mutex, waits out the optional delay, then returns the
 * response or throws the error.
 */
#include "ScriptedLLMClient.h"

ScriptedLLMClient::ScriptedLLMClient(QList<Answer> answers) : m_answers(std::move(answers)) { }

LLMResponse ScriptedLLMClient::text(const QString &answer, double latency)
{
    LLMResponse response;
    response.text = answer;
    response.latencySeconds = latency;
    response.attemptSeconds = latency / 2;
    return response;
}

QList<LLMRequest> ScriptedLLMClient::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QCoro::Task<LLMResponse> ScriptedLLMClient::complete(LLMRequest request, CancelToken cancel)
{
    Answer answer = LLMError::emptyResponse(std::nullopt);
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(request);
        // The responder runs with the mutex held, so it must not call requests(), which takes the
        // same mutex.
        if (m_responder)
            answer = m_responder(request);
        else if (!m_answers.isEmpty())
            answer = m_answers.takeFirst();
        m_mostInFlight = std::max(m_mostInFlight, ++m_inFlight);
    }
    // Lowers the count on each way out, including when cancellation throws during the sleep.
    struct InFlight
    {
        ScriptedLLMClient *client;
        ~InFlight()
        {
            QMutexLocker lock(&client->m_mutex);
            --client->m_inFlight;
        }
    } inFlight {this};
    if (m_delayMs > 0)
        co_await Async::sleep(m_delayMs / 1000.0, cancel);
    cancel.check();
    if (const auto *error = std::get_if<LLMError>(&answer))
        throw *error;
    co_return std::get<LLMResponse>(answer);
}
