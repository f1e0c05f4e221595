#pragma once

// A completion client that keeps every answer of the client it wraps in a folder of JSON files,
// one per distinct request, and answers repeated requests from there. In cache-only mode a
// request without a file fails instead of reaching the wrapped client.

#include "LLM/LLMClient.h"

#include <QString>
#include <memory>

class CachingLLMClient : public LLMClient
{
public:
    // Creates the folder (and its parents); a failure there only makes later reads miss and
    // later writes fail silently.
    CachingLLMClient(std::shared_ptr<LLMClient> wrapping, QString directory, bool cacheOnly);

    // Fails with LLMError.notCached on a miss in cache-only mode, else as the wrapped client.
    QCoro::Task<LLMResponse> complete(LLMRequest request, CancelToken cancel) override;
    // Does nothing, not even for the wrapped client.
    void warmUp() override { }

    // SHA-256 of the request's JSON form (sorted keys, compact, "/" escaped), 64 lower-case
    // hexadecimal digits. `dictation` and `kind` are not part of it. Texts are written from
    // their exact UTF-16 (a lone surrogate as "\uD800"), and NaN, Infinity and -Infinity stand
    // for the numbers JSON cannot hold, so distinct requests never share a key.
    static QString key(const LLMRequest &request);
    QString filePath(const LLMRequest &request) const;

private:
    static QCoro::Task<LLMResponse> run(std::shared_ptr<LLMClient> inner, QString path,
                                        bool cacheOnly, LLMRequest request, CancelToken cancel);

    std::shared_ptr<LLMClient> m_inner;
    QString m_directory;
    bool m_cacheOnly;
};
