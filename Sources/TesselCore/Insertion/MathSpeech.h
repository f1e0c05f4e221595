#pragma once

// Spoken English for LaTeX, for reading results aloud: walks KaTeX's parse tree and names what
// it finds. Multi-word fractions, roots and powers are closed by an end marker; a construct
// without one is followed by a comma (a pause). Never fails: LaTeX that does not parse is
// handed back as it stands.

#include <QHash>
#include <QString>

class KaTeXEngine;

class MathSpeech
{
public:
    explicit MathSpeech(const KaTeXEngine &engine) : m_engine(&engine) { }

    // The words for one LaTeX text.
    QString words(const QString &latex) const;
    // The text with every delimited span of mathematics replaced by its words.
    QString wordsForText(const QString &text) const;

    // Symbol (command or character) → its words; accent command → the word said after the base.
    static const QHash<QString, QString> &symbolWords();
    static const QHash<QString, QString> &accentWords();

private:
    const KaTeXEngine *m_engine;
};
