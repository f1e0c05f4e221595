#pragma once

#include "Insertion/DocsTranslationError.h"

#include <QHash>
#include <QString>

class KaTeXEngine;

// LaTeX as plain text that reads as mathematics (x², ½, √x, ∑ᵢ₌₁ⁿ), written from KaTeX's parse
// tree. Pure apart from the engine's parse; safe from any thread.
struct UnicodeMath
{
    explicit UnicodeMath(const KaTeXEngine &engine) : engine(&engine) { }

    // Throws DocsTranslationError when the LaTeX does not parse or holds something without a
    // readable form.
    QString text(const QString &latex) const;
    // Every delimited span ($$…$$, $…$, \(…\), \[…\]) read as Unicode; a span that cannot be
    // converted stays as written, delimiters included. Never fails.
    QString readable(const QString &text) const;

    static const QHash<char32_t, char32_t> &superscripts();
    static const QHash<char32_t, char32_t> &subscripts();
    static const QHash<QString, QString> &vulgarFractions();

    const KaTeXEngine *engine;
};
