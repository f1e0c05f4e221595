#pragma once

#include "LLM/LLMClient.h"
#include "LLM/LLMError.h"

#include <QList>
#include <QMutex>
#include <functional>
#include <variant>

// A completion client that answers from a script: each request gets the next scripted answer
// (or the answer the responder picks), and every request is kept for inspection.
class ScriptedLLMClient : public LLMClient
{
public:
    using Answer = std::variant<LLMResponse, LLMError>;
    using Responder = std::function<Answer(const LLMRequest &)>;

    explicit ScriptedLLMClient(QList<Answer> answers = {});
    void setResponder(Responder responder) { m_responder = std::move(responder); }
    // Answers wait this long (real time) before they arrive, so calls overlap.
    void setDelay(int milliseconds) { m_delayMs = milliseconds; }

    QCoro::Task<LLMResponse> complete(LLMRequest request, CancelToken cancel) override;
    void warmUp() override { ++m_warmUps; }

    QList<LLMRequest> requests() const;
    int warmUps() const { return m_warmUps; }
    int mostInFlight() const { return m_mostInFlight; }

    static LLMResponse text(const QString &answer, double latency = 0.5);

private:
    mutable QMutex m_mutex;
    QList<Answer> m_answers;
    Responder m_responder;
    QList<LLMRequest> m_requests;
    int m_delayMs = 0;
    int m_warmUps = 0;
    int m_inFlight = 0;
    int m_mostInFlight = 0;
};
