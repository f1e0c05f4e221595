#pragma once

#include "Support/Error.h"

#include <QString>

// Why the system recogniser cannot be made ready. Built through the static functions.
class SphinxError : public TesselError
{
public:
    enum class Kind {
        modelMissing, // a file of the English model is missing; its package is to be installed
        unsupportedLocale, // the model speaks English only
    };

    static SphinxError modelMissing(QString path);
    static SphinxError unsupportedLocale(QString localeName);

    Kind kind() const { return m_kind; }
    // The missing path, or the locale's name.
    QString detail() const { return m_detail; }

    QString description() const override;

private:
    SphinxError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) { }
    Kind m_kind;
    QString m_detail;
};
