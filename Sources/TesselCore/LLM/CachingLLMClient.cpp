#include "CachingLLMClient.h"

#include "LLM/LLMError.h"
#include "Support/Files.h"
#include "Support/Json.h"

#include <QCryptographicHash>
#include <QDir>

CachingLLMClient::CachingLLMClient(std::shared_ptr<LLMClient> wrapping, QString directory,
                                   bool cacheOnly)
    : m_inner(std::move(wrapping)), m_directory(std::move(directory)), m_cacheOnly(cacheOnly)
{
    Files::ensureFolder(m_directory);
}

QString CachingLLMClient::key(const LLMRequest &request)
{
    QByteArray encoded;
    try {
        encoded = JsonCoding::encode(Json(request), {.escapeSlashes = true});
    } catch (...) {
        // A request that cannot be encoded hashes as no bytes at all.
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(encoded, QCryptographicHash::Sha256).toHex());
}

QString CachingLLMClient::filePath(const LLMRequest &request) const
{
    return QDir(m_directory).filePath(key(request) + QStringLiteral(".json"));
}

QCoro::Task<LLMResponse> CachingLLMClient::complete(LLMRequest request, CancelToken cancel)
{
    QString path = filePath(request);
    return run(m_inner, std::move(path), m_cacheOnly, std::move(request), std::move(cancel));
}

QCoro::Task<LLMResponse> CachingLLMClient::run(std::shared_ptr<LLMClient> inner, QString path,
                                               bool cacheOnly, LLMRequest request,
                                               CancelToken cancel)
{
    if (const auto stored = Files::read(path)) {
        try {
            LLMResponse response = JsonCoding::decode(*stored).get<LLMResponse>();
            response.fromCache = true;
            co_return response;
        } catch (...) {
            // Not a valid answer: a miss; the file is replaced by the next answer.
        }
    }
    if (cacheOnly)
        throw LLMError::notCached();

    LLMResponse response = co_await inner->complete(request, cancel);
    try {
        Files::writeAtomically(path, JsonCoding::encode(Json(response), {.pretty = true}));
    } catch (...) {
        // A failure to store the answer does not fail the completion.
    }
    co_return response;
}
