/*
 * Builds the failure values of a completion, compares them and words them as sentences. The static
 * functions go through one private constructor and fill just the payload their case uses, leaving
 * the rest zero, empty or unset. `description` then picks the wording by kind and reads that
 * payload, so a new kind needs both a function and a case in the switch.
 */
#include "LLMError.h"

#include <algorithm>

LLMError::LLMError(Kind kind, int status, QString text, std::optional<QString> finishReason)
    : m_kind(kind), m_status(status), m_text(std::move(text)),
      m_finishReason(std::move(finishReason))
{ }

LLMError LLMError::http(int status, QString message)
{
    return LLMError(Kind::http, status, std::move(message));
}

LLMError LLMError::dailyQuotaExhausted(QString message)
{
    return LLMError(Kind::dailyQuotaExhausted, 0, std::move(message));
}

LLMError LLMError::billing(QString message)
{
    return LLMError(Kind::billing, 0, std::move(message));
}

LLMError LLMError::blocked(QString reason)
{
    return LLMError(Kind::blocked, 0, std::move(reason));
}

LLMError LLMError::emptyResponse(std::optional<QString> finishReason)
{
    return LLMError(Kind::emptyResponse, 0, {}, std::move(finishReason));
}

LLMError LLMError::transport(QString description)
{
    return LLMError(Kind::transport, 0, std::move(description));
}

LLMError LLMError::missingAPIKey()
{
    return LLMError(Kind::missingAPIKey);
}

LLMError LLMError::notCached()
{
    return LLMError(Kind::notCached);
}

LLMError LLMError::refused(QString code, QString message)
{
    // The constructor has no parameter for the code, so it is set on the finished value.
    LLMError error(Kind::refused, 0, std::move(message));
    error.m_code = std::move(code);
    return error;
}

LLMError LLMError::timedOut(std::optional<double> seconds)
{
    LLMError error(Kind::timedOut);
    error.m_seconds = seconds;
    return error;
}

LLMError LLMError::unusableAnswer(QString problem)
{
    return LLMError(Kind::unusableAnswer, 0, std::move(problem));
}

QString LLMError::wholeSeconds(double seconds)
{
    // Rounds to the nearest second, then lifts the result to at least one: 7.6 gives "8 seconds",
    // while 0.2 rounds to 0 and gives "1 second".
    const qint64 whole = std::max<qint64>(1, qRound64(seconds));
    return whole == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(whole);
}

QString LLMError::description() const
{
    switch (m_kind) {
    case Kind::http:
        return QStringLiteral("HTTP ") + QString::number(m_status) + QStringLiteral(": ") + m_text;
    case Kind::dailyQuotaExhausted:
        return QStringLiteral("Daily free tier quota used up: ") + m_text;
    case Kind::billing:
        return QStringLiteral("Billing error: ") + m_text;
    case Kind::blocked:
        return QStringLiteral("The model refused: ") + m_text;
    case Kind::emptyResponse:
        // An answer that came without a finish reason reads "Empty model response (no reason)".
        return QStringLiteral("Empty model response (")
            + m_finishReason.value_or(QStringLiteral("no reason")) + QStringLiteral(")");
    case Kind::transport:
        return QStringLiteral("Network error: ") + m_text;
    case Kind::missingAPIKey:
        return QStringLiteral(
            "No Gemini API key is available for formatting; add one in the settings or sign in.");
    case Kind::notCached:
        return QStringLiteral("Not in the response cache");
    // The service's own sentence stands alone, with no prefix and without the code.
    case Kind::refused:
        return m_text;
    case Kind::timedOut:
        return m_seconds ? QStringLiteral("The language model didn't answer within %1.")
                               .arg(wholeSeconds(*m_seconds))
                         : QStringLiteral("The language model took too long to answer.");
    case Kind::unusableAnswer:
        return QStringLiteral("The language model's answer could not be used.");
    }
    // The switch has no `default`, so a compiler can warn about an unhandled kind; this line
    // covers a value outside the enum.
    return {};
}

bool LLMError::operator==(const LLMError &other) const
{
    // Payload that a kind doesn't use stays at its default, so comparing all the fields works for
    // every kind.
    return m_kind == other.m_kind && m_status == other.m_status && m_text == other.m_text
        && m_finishReason == other.m_finishReason && m_code == other.m_code
        && m_seconds == other.m_seconds;
}
