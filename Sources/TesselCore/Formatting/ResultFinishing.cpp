/*
 * Turns the segments of a model answer into the final result. Split integrals are joined first,
 * whatever the mode. Equation mode stops there, an auto-detected answer of mathematics alone is
 * merged into one formula, and anything else is tidied as prose by steps that compare a text
 * segment with the formula beside it. The steps take a segment list and return one by value, so
 * they share no changing state, but a later step works on what the earlier ones left. The text,
 * spans and segments of the result all come from the same finished list.
 */
#include "ResultFinishing.h"

#include "Formatting/AnswerInterpretation.h"
#include "Formatting/OutputAssembler.h"
#include "Formatting/PlainProse.h"
#include "Support/CharacterSet.h"
#include "Support/Regex.h"
#include "Support/Text.h"

#include <unicode/uchar.h>

namespace ResultFinishing {

namespace {

const Regex &integralSigns()
{
    // The lookahead keeps longer commands such as `\intercal` from counting as an integral.
    static const Regex regex(QStringLiteral(R"(\\(iiint|iint|oint|int)(?![A-Za-z]))"));
    return regex;
}

// Adds up the integrations the signs call for: `\iiint` is 3, `\iint` 2, `\int` and `\oint` 1, so
// `\int_0^1 \iint_D` gives 3.
int integralSignCount(const QString &latex)
{
    // All four commands contain "int", so this cheap test spares other formulas the expression
    // search.
    if (!latex.contains(QLatin1String("int")))
        return 0;
    int count = 0;
    for (const RegexMatch &match : integralSigns().allMatches(latex)) {
        const QString name = match.captured(1);
        count += name == QLatin1String("iiint") ? 3 : name == QLatin1String("iint") ? 2 : 1;
    }
    return count;
}

// Counts a differential only where a thin space `\,` stands before it: `\, dx \, d\theta` gives 2,
// a bare `dx` gives 0.
int differentialCount(const QString &latex)
{
    static const Regex differential(QStringLiteral(R"(\\,\s*d(?:[A-Za-z]|\\[A-Za-z]+))"));
    if (!latex.contains(QLatin1String("\\,")))
        return 0;
    return int(differential.allMatches(latex).size());
}

bool opensWithMultipleIntegral(const QString &latex)
{
    static const Regex regex(QStringLiteral(R"(^\\(iiint|iint)(?![A-Za-z]))"));
    return regex.firstMatch(latex).has_value();
}

// Matches only when no letter or bound directly follows the sign. `\int_0^1` is therefore refused,
// which keeps its bounds when joiningSplitIntegrals cuts a repeated sign.
bool opensWithPlainIntegral(const QString &latex)
{
    static const Regex regex(QStringLiteral(R"(^\\int(?![A-Za-z_^]))"));
    return regex.firstMatch(latex).has_value();
}

bool opensWithIntegralSign(const QString &latex)
{
    static const Regex regex(QStringLiteral(R"(^\\(iiint|iint|oint|int)(?![A-Za-z]))"));
    return regex.firstMatch(latex).has_value();
}

QString trimmedSpacesAndTabs(const QString &text)
{
    return Text::trimmed(text, Text::TrimSet::horizontalWhitespace);
}

// Trimmed of white space, line breaks and punctuation at both ends.
QString connectorText(const QString &text)
{
    const auto strip = [](QChar c) {
        // Half of a surrogate pair can't be classified alone, so stripping stops at it and the
        // pair stays whole.
        if (c.isSurrogate())
            return false;
        const char32_t u = c.unicode();
        return Text::isWhitespace(u) || Text::isNewline(u) || Text::isPunctuation(u);
    };
    const QString lower = Text::lower(text);
    qsizetype start = 0;
    qsizetype end = lower.size();
    while (start < end && strip(lower.at(start)))
        ++start;
    while (end > start && strip(lower.at(end - 1)))
        --end;
    return lower.mid(start, end - start);
}

bool isConnector(const QString &text)
{
    // The empty entry makes a text of nothing but spaces, line breaks or punctuation count as a
    // connector. " And then, " is reduced to "and then" before the lookup.
    static const QSet<QString> connectors {QString(), QStringLiteral("and"),
                                           QStringLiteral("and then"), QStringLiteral("then"),
                                           QStringLiteral("times")};
    return connectors.contains(connectorText(text));
}

// `!` and `?` are not accepted, so the factorial in `n!` stays in its formula.
bool isMovablePunctuation(QChar c)
{
    return c == u',' || c == u'.' || c == u';' || c == u':';
}

bool beginsWithSentencePunctuation(const QString &text)
{
    static const CharacterSet set {u".", u",", u";", u":", u"!", u"?"};
    return set.contains(Text::firstGrapheme(text));
}

// Also true for empty text, because all_of holds on an empty range; endingSentence therefore steps
// over empty segments too.
bool isOnlyLineBreaks(const QString &text)
{
    const QList<uint> codePoints = text.toUcs4();
    return std::all_of(codePoints.begin(), codePoints.end(),
                       [](uint c) { return Text::isNewline(char32_t(c)); });
}

// The last run of letters (Alphabetic), lower-cased; empty when there is none.
QString lastWord(const QString &text)
{
    // Code points keep a letter outside the BMP in one piece. Digits, spaces and punctuation at
    // the end are skipped first, so "because..." gives "because".
    const QList<uint> codePoints = text.toUcs4();
    qsizetype end = codePoints.size();
    while (end > 0 && !u_hasBinaryProperty(UChar32(codePoints[end - 1]), UCHAR_ALPHABETIC))
        --end;
    qsizetype start = end;
    while (start > 0 && u_hasBinaryProperty(UChar32(codePoints[start - 1]), UCHAR_ALPHABETIC))
        --start;
    return Text::lower(QString::fromUcs4(
        reinterpret_cast<const char32_t *>(codePoints.constData()) + start, end - start));
}

struct OperatorPhrase
{
    // Must be lower case, since it is compared with the end of a lower-cased text.
    QString phrase;
    // Formula prefixes, compared with their case; one of them must fit before the phrase may be
    // dropped.
    QStringList beginnings;
};

// Rows are tried in order until both phrase and prefix fit. "covariance of" also ends in "variance
// of", but a `\operatorname{Cov}` formula fits no variance prefix, so the search moves on to the
// covariance row.
const QList<OperatorPhrase> &operatorPhrases()
{
    static const QList<OperatorPhrase> phrases {
        {QStringLiteral("variance of"),
         {QStringLiteral("\\operatorname{Var}"), QStringLiteral("\\mathrm{Var}"),
          QStringLiteral("\\text{Var}"), QStringLiteral("\\operatorname{var}")}},
        {QStringLiteral("covariance of"),
         {QStringLiteral("\\operatorname{Cov}"), QStringLiteral("\\mathrm{Cov}"),
          QStringLiteral("\\text{Cov}")}},
        {QStringLiteral("expected value of"),
         {QStringLiteral("\\mathbb{E}"), QStringLiteral("E["), QStringLiteral("E(")}},
        {QStringLiteral("expectation of"),
         {QStringLiteral("\\mathbb{E}"), QStringLiteral("E["), QStringLiteral("E(")}},
        {QStringLiteral("square root of"), {QStringLiteral("\\sqrt")}},
        {QStringLiteral("integral of"), {QStringLiteral("\\int")}},
        {QStringLiteral("sum of"), {QStringLiteral("\\sum")}},
        {QStringLiteral("limit of"), {QStringLiteral("\\lim")}},
        {QStringLiteral("absolute value of"),
         {QStringLiteral("|"), QStringLiteral("\\lvert"), QStringLiteral("\\left|")}},
        {QStringLiteral("natural log of"), {QStringLiteral("\\ln")}},
        {QStringLiteral("log of"), {QStringLiteral("\\log")}},
    };
    return phrases;
}

// The text in front of a spoken operator phrase, or nothing when no phrase fits the formula.
std::optional<QString> withoutOperatorPhrase(const QString &text, const QString &latex)
{
    // "Compute the double integral over the disk of" matches from "the" onwards and leaves
    // "Compute". The part after "from" or "over" is limited to 60 characters and can't cross
    // sentence punctuation, so the match doesn't swallow an earlier clause.
    static const Regex integralPhrase(QStringLiteral(
        R"((?i)(?:\bthe\s+)?(?:(?:double|triple|closed|surface|line|volume|definite|indefinite)\s+)*integral(?:\s+(?:from|over)\s+[^.,;:!?]{1,60}?)?\s+of$)"));
    if (opensWithIntegralSign(latex) && text.contains(QLatin1String("of"), Qt::CaseInsensitive)) {
        if (const auto match = integralPhrase.firstMatch(text))
            return trimmedSpacesAndTabs(text.left(match->range().start));
    }
    const QString lower = Text::lower(text);
    for (const OperatorPhrase &row : operatorPhrases()) {
        if (!lower.endsWith(row.phrase))
            continue;
        const bool fits = std::any_of(row.beginnings.begin(), row.beginnings.end(),
                                      [&](const QString &b) { return latex.startsWith(b); });
        if (!fits)
            continue;
        // Lower-casing can change the length of a text, so the cut is capped at the original's
        // size; QString::chopped must not be given more.
        QString rest = trimmedSpacesAndTabs(text.chopped(std::min(text.size(), row.phrase.size())));
        for (const QLatin1String article : {QLatin1String("the"), QLatin1String("The")}) {
            // The space before the article keeps a word such as "lathe" whole. A text that is only
            // the article becomes empty.
            if (rest == article || rest.endsWith(u' ' + article)) {
                rest.chop(article.size());
                rest = trimmedSpacesAndTabs(rest);
            }
        }
        return rest;
    }
    return std::nullopt;
}

} // namespace

// Entries are lower case to match what lastWord returns.
const QSet<QString> &continuingWords()
{
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char *w : {"is",   "are",  "was",  "were", "equals",  "of",    "to",   "and",
                              "or",   "the",  "a",    "an",   "by",      "with",  "for",  "from",
                              "than", "that", "then", "so",   "because", "where", "when", "if"})
            set.insert(QString::fromLatin1(w));
        return set;
    }();
    return words;
}

// Appends following pieces to a formula while it has fewer differentials than integral signs.
// `\int_0^1`, "and", `x \, dx` starts with 1 sign and 0 differentials; the join brings the
// differential and gives `\int_0^1 \, x \, dx`. A formula without integrals never enters the inner
// loop and passes through unchanged.
Segments joiningSplitIntegrals(const Segments &segments)
{
    Segments result;
    qsizetype i = 0;
    while (i < segments.size()) {
        const Segment &segment = segments[i];
        if (!segment.isMath()) {
            result.append(segment);
            ++i;
            continue;
        }
        QString latex = segment.value;
        int signs = integralSignCount(latex);
        int differentials = differentialCount(latex);
        const bool multiple = opensWithMultipleIntegral(latex);
        qsizetype next = i + 1;
        while (differentials < signs) {
            // A join needs both a connector and a formula after it. On any break, the pieces
            // joined so far stay joined.
            if (next + 1 >= segments.size())
                break;
            const Segment &connector = segments[next];
            const Segment &following = segments[next + 1];
            if (!connector.isText() || !isConnector(connector.value) || !following.isMath())
                break;
            QString joined = following.value;
            differentials += differentialCount(joined);
            // After `\iint_D`, the piece `\int f \, dx \, dy` repeats a sign already counted, so
            // its four characters are cut and the count stays at 2. Any other piece adds its own
            // signs, which then need differentials too.
            if (multiple && opensWithPlainIntegral(joined))
                joined = trimmedSpacesAndTabs(joined.mid(4)); // the «\int» says it again
            else
                signs += integralSignCount(joined);
            latex += QStringLiteral(" \\, ") + joined;
            // Steps over the connector as well, so the joining word disappears from the result.
            next += 2;
        }
        result.append(Segment::math(latex));
        i = next;
    }
    return result;
}

// Takes a closing mark off a formula and puts it at the front of the next text: `x^2,` followed by
// "where" becomes `x^2` and ", where".
Segments movingPunctuationOutOfMath(const Segments &segments)
{
    Segments result;
    // The mark taken from the previous formula, held until the next segment shows where it
    // belongs.
    std::optional<QChar> pending;
    for (const Segment &segment : segments) {
        if (pending && segment.isText()) {
            // The text brings its own mark, so the held one is dropped rather than doubled.
            if (beginsWithSentencePunctuation(segment.value))
                result.append(segment);
            else if (segment.value.isEmpty() || Text::isWhitespace(segment.value.front().unicode()))
                result.append(Segment::text(*pending + segment.value));
            else // prose segments come trimmed: keep the word apart from the moved mark
                result.append(Segment::text(*pending + u' ' + segment.value));
            pending.reset();
            continue;
        }
        // No text follows to take the mark, so it becomes a segment of its own between the two
        // formulas.
        if (pending) {
            result.append(Segment::text(QString(*pending)));
            pending.reset();
        }
        const QString &latex = segment.value;
        // A mark after a backslash belongs to a spacing command such as `\,` or `\;` and must
        // stay.
        if (segment.isMath() && !latex.isEmpty() && isMovablePunctuation(latex.back())
            && !(latex.size() >= 2 && latex.at(latex.size() - 2) == u'\\')) {
            const QString rest = trimmedSpacesAndTabs(latex.chopped(1));
            // A formula that is nothing but the mark is kept as it is, since moving the mark would
            // leave an empty formula.
            if (!rest.isEmpty()) {
                result.append(Segment::math(rest));
                pending = latex.back();
                continue;
            }
        }
        result.append(segment);
    }
    if (pending)
        result.append(Segment::text(QString(*pending)));
    return result;
}

Segments droppingSpokenOperatorWords(const Segments &segments)
{
    Segments changed = segments;
    for (qsizetype i = 0; i + 1 < changed.size(); ++i) {
        if (!changed[i].isText() || !changed[i + 1].isMath())
            continue;
        const QString text = trimmedSpacesAndTabs(changed[i].value);
        if (const auto rest = withoutOperatorPhrase(text, changed[i + 1].value))
            changed[i] = Segment::text(*rest);
    }
    Segments result;
    // Removes the texts emptied above and any others holding only spaces or tabs. Line breaks are
    // not trimmed here, so segments made of them survive.
    for (const Segment &segment : changed) {
        if (segment.isText() && trimmedSpacesAndTabs(segment.value).isEmpty())
            continue;
        result.append(segment);
    }
    return result;
}

// Runs after the operator words are gone, which can expose an article: "Compute a sum of" before
// `\sum` first becomes "Compute a" and here "Compute".
Segments droppingArticleBeforeOperators(const Segments &segments)
{
    static const QStringList operators {QStringLiteral("\\sum"),  QStringLiteral("\\int"),
                                        QStringLiteral("\\iint"), QStringLiteral("\\iiint"),
                                        QStringLiteral("\\oint"), QStringLiteral("\\prod"),
                                        QStringLiteral("\\lim")};
    Segments result = segments;
    for (qsizetype i = 0; i + 1 < result.size(); ++i) {
        if (!result[i].isText() || !result[i + 1].isMath())
            continue;
        const QString &latex = result[i + 1].value;
        if (!std::any_of(operators.begin(), operators.end(),
                         [&](const QString &op) { return latex.startsWith(op); }))
            continue;
        const QString text = trimmedSpacesAndTabs(result[i].value);
        const QString lower = Text::lower(text);
        // The leading space means that a word must come before the article; a text that is only
        // "the" is left alone.
        for (const QLatin1String article :
             {QLatin1String(" the"), QLatin1String(" a"), QLatin1String(" an")}) {
            if (lower.endsWith(article)) {
                result[i] = Segment::text(text.chopped(article.size()));
                break;
            }
        }
    }
    return result;
}

// Closes the last segment that isn't just line breaks, leaving those breaks behind it. An empty
// list, or one of line breaks only, comes back unchanged.
Segments endingSentence(const Segments &segments)
{
    static const CharacterSet closing {u")", u"]", u"\"", u"\u201D", u"\u2019", u"'"};
    static const CharacterSet sentenceEnds {u".", u"?", u"!", u":", u";", u"\u2026"};
    static const Regex numberedListLine(QStringLiteral(R"(^\d+\. )"));

    qsizetype found = segments.size() - 1;
    while (found >= 0 && segments[found].isText() && isOnlyLineBreaks(segments[found].value))
        --found;
    if (found < 0)
        return segments;
    Segments result = segments;
    // The full stop is a text segment of its own, so it stays out of the formula and its span.
    if (segments[found].isMath()) {
        result.insert(found + 1, Segment::text(QStringLiteral(".")));
        return result;
    }
    const QString &text = segments[found].value;
    const QString trimmed = trimmedSpacesAndTabs(text);
    // The utterance is unfinished after such a word, so a full stop already there is taken off:
    // "because." becomes "because".
    if (continuingWords().contains(lastWord(text))) {
        if (trimmed.endsWith(u'.'))
            result[found] = Segment::text(trimmed.chopped(1));
        return result;
    }
    // A text that opens like "1. Buy milk" is a list item and gets no full stop.
    if (numberedListLine.firstMatch(trimmed))
        return result;
    qsizetype end = trimmed.size();
    // Looks behind closing quotes and brackets for the real last character. In `"Yes."` the stop
    // is found inside the quotes and nothing is added, while "(see above)" becomes "(see above).".
    // A text of closing marks alone runs out and stays unchanged.
    while (end > 0) {
        const QString last = Text::lastGrapheme(trimmed.left(end));
        if (closing.contains(last)) {
            end -= last.size();
            continue;
        }
        if (!sentenceEnds.contains(last))
            result[found] = Segment::text(trimmed + u'.');
        break;
    }
    return result;
}

// Auto-detect never reaches the result as a mode: it resolves to equation when the answer is only
// mathematics and to dictation otherwise.
FormatResult finished(const Segments &segments, const FormatRequest &request)
{
    Segments finishedSegments = joiningSplitIntegrals(segments);
    DictationMode resolved = DictationMode::dictate;
    if (request.mode == DictationMode::equation) {
        resolved = DictationMode::equation;
    } else if (request.mode == DictationMode::autoDetect
               && AnswerInterpretation::isOnlyMath(finishedSegments)) {
        Segments formulas;
        // Only formulas go into the merged equation; text segments are left behind.
        for (const Segment &segment : finishedSegments) {
            if (segment.isMath())
                formulas.append(segment);
        }
        finishedSegments = {Segment::math(OutputAssembler::equationLatex(formulas))};
        resolved = DictationMode::equation;
    } else {
        // The calls run from the inside out: punctuation, operator words, articles, then the
        // sentence end. A full stop moved out of the last formula is by then a text segment, so
        // endingSentence sees it and adds no second one.
        finishedSegments = endingSentence(droppingArticleBeforeOperators(
            droppingSpokenOperatorWords(movingPunctuationOutOfMath(finishedSegments))));
        for (Segment &segment : finishedSegments) {
            if (segment.isText())
                segment.value = PlainProse::joiningSpokenAddresses(segment.value);
        }
    }
    FormatResult result;
    result.text = OutputAssembler::assemble(finishedSegments, resolved, request.delimiterStyle);
    // Spans are gathered after all changes, so they hold the formulas in their final form.
    for (const Segment &segment : finishedSegments) {
        if (segment.isMath())
            result.spans.append(segment.value);
    }
    result.hasMath = !result.spans.isEmpty();
    result.segments = finishedSegments;
    result.resolvedMode = resolved;
    return result;
}

} // namespace ResultFinishing
