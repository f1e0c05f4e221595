#pragma once

#include <QString>
#include <exception>
#include <string>

// Base of every failure the system throws: each error enumeration is one subclass that carries
// its case and payload and gives the user-facing sentence.
class TesselError : public std::exception
{
public:
    virtual QString description() const = 0;
    const char *what() const noexcept override;

private:
    mutable std::string m_what;
};

// The user-facing sentence of any failure: a TesselError's description, another exception's
// what() text, `unknown` for anything else; empty for no failure.
QString errorDescription(std::exception_ptr failure,
                         const QString &unknown = QStringLiteral("Unknown error."));
