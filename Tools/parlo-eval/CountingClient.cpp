/*
 * Passes each request to the wrapped client and adds its answer to shared counters, from which
 * line makes its text.
 */
#include "CountingClient.h"

QCoro::Task<LLMResponse> CountingClient::complete(LLMRequest request, CancelToken cancel)
{
    return run(m_inner, m_counts, std::move(request), std::move(cancel));
}

// A static function given shared pointers by value, so a waiting task keeps client and counts
// alive without the object.
QCoro::Task<LLMResponse> CountingClient::run(std::shared_ptr<LLMClient> inner,
                                             std::shared_ptr<Counts> counts, LLMRequest request,
                                             CancelToken cancel)
{
    LLMResponse response = co_await inner->complete(std::move(request), std::move(cancel));
    ++counts->answers;
    if (response.fromCache)
        ++counts->fromCache;
    co_return response;
}

QString CountingClient::line(const QString &folder) const
{
    return QStringLiteral("answers from the cache: %1 of %2 (%3)")
        .arg(fromCache())
        .arg(answers())
        .arg(folder);
}
