#pragma once

#include "Support/Error.h"

#include <QString>

// A formula that cannot be typed into a Google Docs equation (or written as readable Unicode).
class DocsTranslationError : public TesselError
{
public:
    enum class Kind { unsupported, doesNotParse };

    // `construct` names what cannot be typed, e.g. "an nth root" or "`\beth`".
    static DocsTranslationError unsupported(QString construct)
    {
        return {Kind::unsupported, std::move(construct)};
    }
    static DocsTranslationError doesNotParse() { return {Kind::doesNotParse, {}}; }

    Kind kind() const { return m_kind; }
    const QString &construct() const { return m_construct; } // unsupported only
    QString description() const override;

    bool operator==(const DocsTranslationError &other) const
    {
        return m_kind == other.m_kind && m_construct == other.m_construct;
    }

private:
    DocsTranslationError(Kind kind, QString construct)
        : m_kind(kind), m_construct(std::move(construct))
    { }

    Kind m_kind;
    QString m_construct;
};
