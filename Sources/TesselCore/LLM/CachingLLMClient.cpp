#include "CachingLLMClient.h"

#include "LLM/LLMError.h"
#include "Support/Files.h"
#include "Support/Json.h"
#include "Support/Logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHash>
#include <cmath>

CachingLLMClient::CachingLLMClient(std::shared_ptr<LLMClient> wrapping, QString directory,
                                   bool cacheOnly)
    : m_inner(std::move(wrapping)), m_directory(std::move(directory)), m_cacheOnly(cacheOnly)
{
    Files::ensureFolder(m_directory);
}

namespace {

// A JSON string literal of the exact UTF-16 text: escaped as the JSON encoder escapes valid
// text (so keys of valid text stay what they were), "/" escaped, and a lone surrogate written
// as its own escape ("\uD800") instead of a replacement character.
void appendString(QByteArray &out, const QString &text)
{
    const auto escape = [&out](char16_t unit) {
        out += QByteArray("\\u") + QByteArray::number(unit, 16).rightJustified(4, '0');
    };
    out += '"';
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text.at(i).unicode();
        switch (c) {
        case u'"':
            out += "\\\"";
            continue;
        case u'\\':
            out += "\\\\";
            continue;
        case u'/':
            out += "\\/";
            continue;
        case u'\b':
            out += "\\b";
            continue;
        case u'\f':
            out += "\\f";
            continue;
        case u'\n':
            out += "\\n";
            continue;
        case u'\r':
            out += "\\r";
            continue;
        case u'\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x85 || c == 0x2028 || c == 0x2029) {
            escape(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            out += QStringView(text).mid(i, 2).toUtf8();
            ++i;
        } else if (QChar::isSurrogate(c)) {
            out += QByteArray("\\u") + QByteArray::number(c, 16).toUpper();
        } else {
            out += QStringView(text).mid(i, 1).toUtf8();
        }
    }
    out += '"';
}

// JSON has no numbers that are not finite; each gets a spelling of its own that no finite
// number shares.
void appendNumber(QByteArray &out, const Json &number)
{
    if (number.is_number_float() && !std::isfinite(number.get<double>())) {
        const double value = number.get<double>();
        out += std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
        return;
    }
    out += QByteArray::fromStdString(number.dump());
}

// The request's JSON form written out without any lossy conversion of its texts: the
// structure and numbers come from the JSON form, every text from the request itself.
void appendExact(QByteArray &out, const Json &value, const QHash<QString, QString> &texts,
                 const QString &member)
{
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto &[name, element] : value.items()) {
            if (!first)
                out += ',';
            first = false;
            const QString memberName = QString::fromStdString(name);
            appendString(out, memberName);
            out += ':';
            appendExact(out, element, texts, memberName);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        for (size_t i = 0; i < value.size(); ++i) {
            if (i > 0)
                out += ',';
            appendExact(out, value[i], texts, QString());
        }
        out += ']';
    } else if (value.is_string()) {
        const auto exact = texts.constFind(member);
        appendString(
            out, exact != texts.cend() ? *exact : QString::fromStdString(value.get<std::string>()));
    } else if (value.is_number()) {
        appendNumber(out, value);
    } else {
        out += QByteArray::fromStdString(value.dump());
    }
}

} // namespace

QString CachingLLMClient::key(const LLMRequest &request)
{
    QHash<QString, QString> texts {{QStringLiteral("model"), request.model},
                                   {QStringLiteral("systemPrompt"), request.systemPrompt},
                                   {QStringLiteral("userText"), request.userText}};
    if (request.thinkingLevel)
        texts.insert(QStringLiteral("thinkingLevel"), *request.thinkingLevel);
    if (request.responseSchemaJSON)
        texts.insert(QStringLiteral("responseSchemaJSON"), *request.responseSchemaJSON);
    if (request.purpose)
        texts.insert(QStringLiteral("purpose"), *request.purpose);
    QByteArray encoded;
    appendExact(encoded, Json(request), texts, QString());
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
            Logging::warnGivenUp(lcLLM(), "A cached answer is unreadable");
        }
    }
    if (cacheOnly)
        throw LLMError::notCached();

    LLMResponse response = co_await inner->complete(request, cancel);
    try {
        Files::writeAtomically(path, JsonCoding::encode(Json(response), {.pretty = true}));
    } catch (...) {
        // A failure to store the answer does not fail the completion.
        Logging::warnGivenUp(lcLLM(), "The answer was not cached");
    }
    co_return response;
}
