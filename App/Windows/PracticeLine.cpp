/*
 * Sorts the text that arrived in the practice box into LaTeX, readable math or plain words, and
 * picks the line to show for it. text() relies on classify(); hasWords() is a separate test that
 * shares only the table of math characters.
 */
#include "Windows/PracticeLine.h"

#include "Support/Regex.h"

namespace {

// Superscripts and subscripts, Greek letters, operators and arrows, mathematical letters.
bool mathCharacter(char32_t c)
{
    return c == 0x00B2 || c == 0x00B3 || c == 0x00B9 || c == 0x00B1 || c == 0x00D7 || c == 0x00F7
        || c == 0x00B7 || (c >= 0x0391 && c <= 0x03C9) || (c >= 0x2070 && c <= 0x209F)
        || (c >= 0x2190 && c <= 0x21FF) || (c >= 0x2200 && c <= 0x22FF)
        || (c >= 0x1D400 && c <= 0x1D7FF);
}

} // namespace

namespace PracticeLine {

// LaTeX is tested first because it may hold math characters too: "$α$" counts as LaTeX. "$5 and
// $6" fails on the space before the second dollar sign, "$5-$6" on the digit after it.
Arrived classify(const QString &practice)
{
    // Delimiters or commands of LaTeX: "$x^{2}$", "\(x\)", "\frac"; not two prices ("$5 and $6").
    static const Regex latex(
        QStringLiteral(R"(\$(?=\S)[^$\n]*\S\$(?!\d)|\$\S\$|\\[(\[]|\\[A-Za-z]+|\^\{|_\{)"));
    if (latex.matches(practice))
        return Arrived::latex;
    // Going by code points matters: the letters from U+1D400 on take two QChars each, and neither
    // half would fall in the range.
    for (const char32_t c : practice.toUcs4())
        if (mathCharacter(c))
            return Arrived::readableMath;
    return Arrived::words;
}

bool hasWords(const QString &practice)
{
    for (const char32_t c : practice.toUcs4())
        if (QChar::isLetterOrNumber(c) || QChar::category(c) == QChar::Symbol_Math
            || mathCharacter(c))
            return true;
    return false;
}

QString text(const QString &practice, bool formattingOff)
{
    switch (classify(practice)) {
    case Arrived::readableMath:
        return QStringLiteral(
            "Here math arrives as readable text, like x². In Google Docs and Word "
            "the same words become a real equation you can click into, and "
            "course sites get the LaTeX they show as math.");
    case Arrived::latex:
        return QStringLiteral("Math arrived here as LaTeX. Editors and course sites that show "
                              "LaTeX as math take it this way; in Google Docs and Word the same "
                              "words become a real equation.");
    case Arrived::words:
        break;
    }
    // Only plain words get this far; math that arrived shows its own line even with formatting
    // off.
    if (formattingOff)
        return notFormattedText;
    return QStringLiteral("Your words arrived. Say some math, like “x squared plus one”, and it "
                          "arrives as readable text, like x² + 1.");
}

} // namespace PracticeLine
