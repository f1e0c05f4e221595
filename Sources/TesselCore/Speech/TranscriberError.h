#pragma once

#include "Support/Error.h"

#include <QString>

// The one failure of every transcriber. Built through the static functions, one per case.
class TranscriberError : public TesselError
{
public:
    enum class Kind {
        audioTooShort,
        audioFile,
        modelNotLoaded,
        modelStillLoading,
        emptyTranscript,
    };

    static TranscriberError audioTooShort(double seconds);
    static TranscriberError audioFile(QString text);
    static TranscriberError modelNotLoaded();
    static TranscriberError modelStillLoading();
    static TranscriberError emptyTranscript();

    Kind kind() const { return m_kind; }
    double seconds() const { return m_seconds; } // `audioTooShort` only; 0 otherwise
    QString text() const { return m_text; } // `audioFile` only; empty otherwise

    QString description() const override;

    bool operator==(const TranscriberError &other) const;

private:
    explicit TranscriberError(Kind kind, double seconds = 0, QString text = {});

    Kind m_kind;
    double m_seconds;
    QString m_text;
};
