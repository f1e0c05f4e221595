#pragma once

#include "Support/Error.h"

#include <QString>
#include <optional>

// The ways a completion fails. Built through the static functions, one per case.
class LLMError : public TesselError
{
public:
    enum class Kind {
        http,
        dailyQuotaExhausted,
        billing,
        blocked,
        emptyResponse,
        transport,
        missingAPIKey,
        notCached,
        // The Parlo service turned the request down with a sentence of its own.
        refused,
        // The model did not answer within the time it was given (when known, in seconds).
        timedOut,
        // The model answered, but nothing could be made of its answer.
        unusableAnswer,
    };

    static LLMError http(int status, QString message);
    static LLMError dailyQuotaExhausted(QString message);
    static LLMError billing(QString message);
    static LLMError blocked(QString reason);
    static LLMError emptyResponse(std::optional<QString> finishReason);
    static LLMError transport(QString description);
    static LLMError missingAPIKey();
    static LLMError notCached();
    static LLMError refused(QString code, QString message);
    static LLMError timedOut(std::optional<double> seconds);
    // `problem`: what was wrong with the answer, for the log and the description.
    static LLMError unusableAnswer(QString problem);

    Kind kind() const { return m_kind; }
    int status() const { return m_status; } // `http` only; 0 otherwise
    // The text payload: the message of `http`, `dailyQuotaExhausted` and `billing`, the reason
    // of `blocked`, the system's description of `transport`, the problem of `unusableAnswer`;
    // empty for the other cases.
    QString message() const { return m_text; }
    QString reason() const { return m_text; }
    std::optional<QString> finishReason() const { return m_finishReason; } // `emptyResponse`
    QString code() const { return m_code; } // `refused`: the service's code
    std::optional<double> seconds() const { return m_seconds; } // `timedOut`: the time given

    QString description() const override;
    // "1 second", "8 seconds": a time given, rounded to whole seconds, at least one.
    static QString wholeSeconds(double seconds);

    bool operator==(const LLMError &other) const;

private:
    explicit LLMError(Kind kind, int status = 0, QString text = {},
                      std::optional<QString> finishReason = std::nullopt);

    Kind m_kind;
    int m_status;
    QString m_text;
    std::optional<QString> m_finishReason;
    QString m_code;
    std::optional<double> m_seconds;
};
