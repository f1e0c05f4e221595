#pragma once

#include "Insertion/DocsEquationGrammar.h"
#include "Insertion/DocsTranslationError.h"
#include "Insertion/KeyAction.h"

#include "Support/Json.h"

#include <QHash>
#include <QString>

class KaTeXEngine;

// Turns LaTeX into the key actions that type it into a Google Docs equation, by walking KaTeX's
// parse tree. Its symbol and letter tables are shared with the readable-Unicode converter.
struct GoogleDocsMath
{
    GoogleDocsMath(DocsEquationGrammar grammar, const KaTeXEngine &engine)
        : grammar(std::move(grammar)), engine(&engine)
    { }

    // The key actions that type the formula inside an equation that is already open.
    // Throws DocsTranslationError.
    KeyActions body(const QString &latex) const;
    // `open`, the body, `close`. Throws DocsTranslationError.
    KeyActions equation(const QString &latex) const;

    // LaTeX command (with its backslash) → the single character typed for it.
    static const QHash<QString, QString> &symbols();
    // Accent command → the combining mark typed after the accented text.
    static const QHash<QString, QString> &combining();
    // Large operators the editor offers with lower and upper fields → the command for that form.
    static const QHash<QString, QString> &stackedLimits();
    // Capital letters → double-struck and script letters.
    static const QHash<char32_t, char32_t> &doubleStruck();
    static const QHash<char32_t, char32_t> &script();
    // The text with every character the table holds replaced; the others stay.
    static QString mapLetters(const QString &text, const QHash<char32_t, char32_t> &letters);
    // Text-mode content of a parse-tree value (a node or a list) appended as one text, symbol
    // commands as their characters. Throws DocsTranslationError beyond the depth limit.
    static void appendPlainText(const Json &value, QString &out, int depth);

    DocsEquationGrammar grammar;
    const KaTeXEngine *engine;
};
