#pragma once

#include <QString>
#include <optional>

class KaTeXEngine;

// Compares two formulas by what a reader sees: the TeX is normalised (delimiter sizing, spacing
// commands and \dfrac-style synonyms go), KaTeX renders it to MathML, and the MathML is reduced
// to a canonical text. No mathematical rewriting is undone.
struct StrictMatcher
{
    explicit StrictMatcher(const KaTeXEngine &engine) : engine(&engine) { }

    const KaTeXEngine *engine;

    // Both canonical forms exist and are equal; the second is not computed when the first fails.
    bool matches(const QString &first, const QString &second, bool displayMode) const;
    std::optional<QString> canonicalMathML(const QString &latex, bool displayMode) const;

    static QString normalizeTeX(const QString &latex);
    // Nothing when the text holds no <math>…</math> or is not well-formed XML.
    static std::optional<QString> canonicalize(const QString &mathML);
};
