/*
 * Builds the transcriber failures and puts each into an English sentence. A factory sets only the
 * detail its kind uses, seconds or text, and leaves the other at its default, so comparing all the
 * fields works for every kind.
 */
#include "TranscriberError.h"

TranscriberError::TranscriberError(Kind kind, double seconds, QString text)
    : m_kind(kind), m_seconds(seconds), m_text(std::move(text))
{ }

TranscriberError TranscriberError::audioTooShort(double seconds)
{
    return TranscriberError(Kind::audioTooShort, seconds);
}

TranscriberError TranscriberError::audioFile(QString text)
{
    return TranscriberError(Kind::audioFile, 0, std::move(text));
}

TranscriberError TranscriberError::modelNotLoaded()
{
    return TranscriberError(Kind::modelNotLoaded);
}

TranscriberError TranscriberError::modelStillLoading()
{
    return TranscriberError(Kind::modelStillLoading);
}

TranscriberError TranscriberError::emptyTranscript()
{
    return TranscriberError(Kind::emptyTranscript);
}

QString TranscriberError::description() const
{
    switch (m_kind) {
    // Two decimals are kept, so 0.254 seconds reads "Recording too short (0.25 s)."
    case Kind::audioTooShort:
        // asprintf formats in the C locale: always a decimal point.
        return QString::asprintf("Recording too short (%.2f s).", m_seconds);
    case Kind::audioFile:
        return QStringLiteral("Could not read audio: ") + m_text;
    case Kind::modelNotLoaded:
        return QStringLiteral("The speech model is not loaded yet.");
    case Kind::modelStillLoading:
        return QStringLiteral("The speech model is still getting ready. Try again in a moment.");
    case Kind::emptyTranscript:
        return QStringLiteral("No speech was recognized.");
    }
    // Reached only by a value outside the enum. The switch has no default label, so compilers can
    // warn when a new kind lacks its sentence.
    return {};
}

bool TranscriberError::operator==(const TranscriberError &other) const
{
    // Seconds are compared exactly: 0.25 and 0.251 differ although both read "0.25 s".
    return m_kind == other.m_kind && m_seconds == other.m_seconds && m_text == other.m_text;
}
