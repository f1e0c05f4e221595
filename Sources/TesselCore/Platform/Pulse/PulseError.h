#pragma once

#include "Support/Error.h"

#include <QString>

// Why the sound server could not do what was asked. Built through the static functions.
class PulseError : public TesselError
{
public:
    enum class Kind {
        unavailable, // no server to connect to, or it went away
        timedOut, // the server did not answer within the time limit
        noInput, // nothing to record from
        failed, // the server refused a request
    };

    static PulseError unavailable(QString detail);
    static PulseError timedOut();
    static PulseError noInput();
    static PulseError failed(QString detail);

    Kind kind() const { return m_kind; }
    // The server's own words for `unavailable` and `failed`; empty otherwise.
    QString detail() const { return m_detail; }

    QString description() const override;

private:
    PulseError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) { }
    Kind m_kind;
    QString m_detail;
};
