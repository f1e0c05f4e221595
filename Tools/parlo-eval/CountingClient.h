#pragma once

// A completion client that counts the answers of the client it wraps: how many there were and
// how many came from recorded answers rather than from the model, so a run can say which of
// its figures are fresh.

#include "LLM/LLMClient.h"

#include <QString>
#include <atomic>
#include <memory>

class CountingClient : public LLMClient
{
public:
    explicit CountingClient(std::shared_ptr<LLMClient> inner) : m_inner(std::move(inner)) { }

    // Counts only completions that answered; failures pass through uncounted.
    QCoro::Task<LLMResponse> complete(LLMRequest request, CancelToken cancel) override;
    void warmUp() override { m_inner->warmUp(); }

    qint64 answers() const { return m_counts->answers; }
    qint64 fromCache() const { return m_counts->fromCache; }

    // "answers from the cache: N of M (FOLDER)", the line the summary and report carry.
    QString line(const QString &folder) const;

private:
    struct Counts
    {
        std::atomic<qint64> answers = 0;
        std::atomic<qint64> fromCache = 0;
    };
    static QCoro::Task<LLMResponse> run(std::shared_ptr<LLMClient> inner,
                                        std::shared_ptr<Counts> counts, LLMRequest request,
                                        CancelToken cancel);

    std::shared_ptr<LLMClient> m_inner;
    std::shared_ptr<Counts> m_counts = std::make_shared<Counts>();
};
