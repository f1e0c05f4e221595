/*
 * Decodes a model answer from JSON, repairs its segments and has the validator check each formula,
 * ending in segments that can be used or a problem text. interpret drives the path: decoding,
 * normalize, folding into one formula in equation mode, then validation. normalize sends math
 * through normalizedMath, which chains the string repairs in a fixed order, and prose through
 * DollarSplitter. The opening words of the problem texts are shared constants, because the two
 * predicates recognise a problem by how it begins. The functions keep no state between calls.
 */
#include "AnswerInterpretation.h"

#include "Formatting/DollarSplitter.h"
#include "Formatting/OutputAssembler.h"
#include "Formatting/WireOutput.h"
#include "Support/Json.h"
#include "Support/Regex.h"
#include "Support/Text.h"

#include <QHash>
#include <QStringList>
#include <unicode/uchar.h>

namespace AnswerInterpretation {

namespace {

bool isAlphabetic(char32_t c)
{
    return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
}

// Joins a surrogate pair so that letters outside the basic plane can be classified; an unpaired
// surrogate comes back as its own value. The index must lie inside the text.
char32_t codePointAt(const QString &text, qsizetype index)
{
    const QChar c = text.at(index);
    if (c.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(index + 1));
    return c.unicode();
}

// Line feeds among the white space at one end; a carriage return and line feed together are
// one other character.
int lineFeeds(QStringView whiteSpace)
{
    // "\r\n\n" counts 1: the first line feed belongs to the carriage return before it, the second
    // stands alone.
    int count = 0;
    for (qsizetype i = 0; i < whiteSpace.size(); ++i) {
        if (whiteSpace.at(i) == u'\n' && (i == 0 || whiteSpace.at(i - 1) != u'\r'))
            ++count;
    }
    return count;
}

bool isWhiteSpaceOrLineBreak(QChar c)
{
    return Text::isWhitespace(c.unicode()) || Text::isNewline(c.unicode());
}

// White space as ICU's \s matches it: tab, line feed, form feed, carriage return and Z*.
bool isRegexSpace(QChar c)
{
    switch (c.category()) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
    }
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Returns text.size() when nothing but spaces remains, so callers must check the bound before they
// read at the result.
qsizetype skipSpaces(const QString &text, qsizetype from)
{
    while (from < text.size() && isRegexSpace(text.at(from)))
        ++from;
    return from;
}

// Replaces every «\vec{ \begin{…matrix} … \end{…matrix} }» by the bare environment: the
// expression \\vec\{\s*(\\begin\{([a-zA-Z]*matrix)\}[\s\S]*?\\end\{\2\})\s*\} with "$1", in
// one pass. A regular expression engine scans to the end of the text for every «\vec» left
// open, which takes seconds on long answers.
QString matrixRule(const QString &latex)
{
    // For example «\vec{ \begin{pmatrix}1\\2\end{pmatrix} }» becomes
    // «\begin{pmatrix}1\\2\end{pmatrix}». The text inside the environment is copied unchanged.
    static const QString vec = QStringLiteral("\\vec{");
    static const QString begin = QStringLiteral("\\begin{");
    if (!latex.contains(vec))
        return latex;
    // Per environment name, the last closing found and where that search started; the
    // openings come in increasing order, so each name's closings are searched once.
    struct Search
    {
        qsizetype from = -1;
        qsizetype start = -1; // where the closing «\\end{…}» begins
        qsizetype closing = -1; // just after it; -1: none at or after `from`
        qsizetype end = -1; // just after the closing brace of \vec
    };
    QHash<QString, Search> searches;
    const auto closingFor = [&](const QString &name, qsizetype from) -> const Search & {
        // The reference points into the hash and holds only until the next insertion, so the
        // caller must finish with it before asking for another name.
        Search &search = searches[name];
        // An earlier search still answers this one if it began no later and either found nothing,
        // in which case nothing lies further on, or found a closing that starts at or after the
        // new position.
        if (search.from >= 0 && search.from <= from && (search.closing < 0 || search.start >= from))
            return search;
        const QString end = QStringLiteral("\\end{") + name + u'}';
        search.from = from;
        search.closing = -1;
        // A closing counts only when, after optional spaces, the brace of \vec follows. With
        // «\end{pmatrix}+1}» the scan goes on to the next closing of the same name.
        for (qsizetype at = latex.indexOf(end, from); at >= 0; at = latex.indexOf(end, at + 1)) {
            const qsizetype brace = skipSpaces(latex, at + end.size());
            if (brace < latex.size() && latex.at(brace) == u'}') {
                search.start = at;
                search.closing = at + end.size();
                search.end = brace + 1;
                break;
            }
        }
        return search;
    };

    QString result;
    qsizetype copied = 0;
    for (qsizetype at = latex.indexOf(vec); at >= 0; at = latex.indexOf(vec, at + 1)) {
        // An opening inside a stretch already copied out is passed over; handling it would write
        // that stretch twice. A nested \vec therefore stays as it was.
        if (at < copied)
            continue;
        const qsizetype environment = skipSpaces(latex, at + vec.size());
        if (!QStringView(latex).mid(environment).startsWith(begin))
            continue;
        qsizetype nameEnd = environment + begin.size();
        while (nameEnd < latex.size() && isAsciiLetter(latex.at(nameEnd)))
            ++nameEnd;
        const QString name
            = latex.mid(environment + begin.size(), nameEnd - environment - begin.size());
        // The name may hold only ASCII letters and must end in "matrix", so "matrix" and "bmatrix"
        // pass while "cases" and "matrix*" do not. The first test guards the read at nameEnd.
        if (nameEnd >= latex.size() || latex.at(nameEnd) != u'}'
            || !name.endsWith(QLatin1String("matrix")))
            continue;
        const Search &search = closingFor(name, nameEnd + 1);
        if (search.closing < 0)
            continue;
        // Copies the untouched text since the last replacement, then the environment alone; moving
        // `copied` past the outer brace drops that brace.
        result += QStringView(latex).mid(copied, at - copied);
        result += QStringView(latex).mid(environment, search.closing - environment);
        copied = search.end;
    }
    // A replacement leaves `copied` above zero, so zero means that no opening qualified.
    if (copied == 0)
        return latex;
    result += QStringView(latex).mid(copied);
    return result;
}

std::optional<QString> normalizedMath(const QString &latex)
{
    // The order matters. Escapes come back first, because a backspace followed by "egin{" must
    // read «\begin{» before collapseDoubledBackslashes and matrixRule look for it. Trimming comes
    // last, because stripDelimiters compares the very ends of the text.
    QString repaired = Text::trimmed(matrixRule(collapseDoubledBackslashes(restoreEscapes(latex))));
    if (repaired.isEmpty())
        return std::nullopt;
    repaired = stripDelimiters(repaired);
    // A formula that was nothing but its delimiters is as empty as one that was never there.
    if (repaired.isEmpty())
        return std::nullopt;
    return repaired;
}

} // namespace

namespace {
// These openings both build and identify problems. Changing the wording here keeps the two in
// step; writing it out separately in either place would break the prefix tests.
const QString katexOpening = QStringLiteral("KaTeX could not parse `");
const QString dollarOpening = QStringLiteral("A text segment contains a dollar sign: `");
} // namespace

QString Problem::katex(const QString &latex, const QString &message)
{
    return katexOpening + latex + QStringLiteral("`: ") + message;
}

QString Problem::dollarInText(const QString &text)
{
    return dollarOpening + text
        + QStringLiteral("`. Put math in math segments and write money in words.");
}

bool isLatexProblem(const QString &problem)
{
    // KaTeX's problems come first when an answer has several.
    return problem.startsWith(katexOpening);
}

// Prefix tests are enough for the composed problems, since a joined text still begins with one of
// the two openings. The fixed texts are compared whole.
bool isAnswerProblem(const QString &problem)
{
    return isLatexProblem(problem) || problem.startsWith(dollarOpening)
        || problem == Problem::notJSON || problem == Problem::noEquation
        || problem == Problem::noContent;
}

Interpretation interpret(const QString &answer, DictationMode mode, const LatexValidator &validator)
{
    WireOutput output;
    // One handler covers both text that is not JSON and JSON of another shape, so the two give the
    // same problem.
    try {
        output = JsonCoding::decode(answer.toUtf8()).get<WireOutput>();
    } catch (const std::exception &) {
        return {{}, Problem::notJSON};
    }
    Segments wire;
    wire.reserve(output.segments.size());
    for (const WireSegment &segment : output.segments)
        wire.append(segment.segment());
    Segments segments = normalize(wire);

    // Equation mode yields a single formula: as soon as one segment is math, all segments, prose
    // included, go to equationLatex and are replaced by its result. Prose without math is returned
    // as it is, before the KaTeX and dollar checks, and an empty list is a problem only in this
    // mode.
    if (mode == DictationMode::equation) {
        const bool anyMath = std::any_of(segments.begin(), segments.end(),
                                         [](const Segment &s) { return s.isMath(); });
        if (anyMath)
            segments = {Segment::math(OutputAssembler::equationLatex(segments))};
        else if (segments.isEmpty())
            return {{}, Problem::noEquation};
        else
            return {segments, std::nullopt};
    } else if (segments.isEmpty()) {
        // Outside equation mode an empty answer is not reported here; hasContent lets a caller
        // detect it.
        return {segments, std::nullopt};
    }

    // Formulas are checked as display math in equation mode, and in autoDetect when nothing but
    // punctuation and spaces surrounds them. This has to be decided after normalize, which may
    // drop or split segments.
    const bool displayMode = mode == DictationMode::equation
        || (mode == DictationMode::autoDetect && isOnlyMath(segments));
    // Formula problems are collected in a first loop and dollar problems in a second.
    // isLatexProblem looks only at the start of the joined text, so merging the loops could hide a
    // KaTeX failure behind an earlier dollar problem.
    QStringList problems;
    for (const Segment &segment : segments) {
        if (!segment.isMath())
            continue;
        if (const auto message = validator.error(segment.value, displayMode))
            problems.append(Problem::katex(segment.value, *message));
    }
    // The prose has already been through DollarSplitter, so a dollar sign found here is one the
    // splitter left in the text.
    for (const Segment &segment : segments) {
        if (segment.isText() && segment.value.contains(u'$'))
            problems.append(Problem::dollarInText(segment.value));
    }
    if (problems.isEmpty())
        return {segments, std::nullopt};
    return {segments, problems.join(u' ')};
}

bool hasContent(const Segments &segments)
{
    return std::any_of(segments.begin(), segments.end(),
                       [](const Segment &s) { return !Text::trimmed(s.value).isEmpty(); });
}

Segments normalize(const Segments &segments)
{
    Segments result;
    for (const Segment &segment : segments) {
        if (segment.isMath()) {
            // Math that is empty after its repair leaves no segment behind.
            if (const auto latex = normalizedMath(segment.value))
                result.append(Segment::math(*latex));
            continue;
        }
        const QString &text = segment.value;
        // The white space at both ends is measured first and replaced by separate segments.
        // "\n\n\nThe value \n" gives "\n\n", the split of "The value", and "\n": three leading
        // line feeds are cut to two, and the space at the end is dropped.
        qsizetype start = 0;
        while (start < text.size() && isWhiteSpaceOrLineBreak(text.at(start)))
            ++start;
        qsizetype end = text.size();
        while (end > start && isWhiteSpaceOrLineBreak(text.at(end - 1)))
            --end;
        // In a text of only white space every line feed counts as leading.
        const int leading = std::min(2, lineFeeds(QStringView(text).left(start)));
        // For a text of only white space `end` equals the text size, so this part is empty and no
        // line feed is counted twice.
        const int trailing = std::min(2, lineFeeds(QStringView(text).mid(end)));
        const QString core = text.mid(start, end - start);
        if (leading > 0)
            result.append(Segment::text(QString(leading, u'\n')));
        if (!core.isEmpty())
            result.append(DollarSplitter::split(core));
        if (trailing > 0)
            result.append(Segment::text(QString(trailing, u'\n')));
    }
    return result;
}

QString restoreEscapes(const QString &latex)
{
    QString result;
    result.reserve(latex.size() + 4);
    for (qsizetype i = 0; i < latex.size(); ++i) {
        const QChar c = latex.at(i);
        // A carriage return and line feed together are one character, not in the table.
        if (c == u'\r' && i + 1 < latex.size() && latex.at(i + 1) == u'\n') {
            // Both characters are copied and skipped together; otherwise the line feed would be
            // seen alone on the next step and could become «\n».
            result += QStringLiteral("\r\n");
            ++i;
            continue;
        }
        const char *escape = nullptr;
        switch (c.unicode()) {
        case 0x09:
            escape = "\\t";
            break;
        case 0x0C:
            escape = "\\f";
            break;
        case 0x08:
            escape = "\\b";
            break;
        case 0x0A:
            escape = "\\n";
            break;
        case 0x0D:
            escape = "\\r";
            break;
        default:
            break;
        }
        // A form feed before "rac" becomes «\frac» and a tab before "heta" becomes «\theta», while
        // a tab before a digit, a space or the end of the text stays a tab. The next character is
        // read as a whole code point.
        if (escape && i + 1 < latex.size() && isAlphabetic(codePointAt(latex, i + 1)))
            result += QLatin1String(escape);
        else
            result += c;
    }
    return result;
}

QString collapseDoubledBackslashes(const QString &latex)
{
    // One environment anywhere leaves the whole text untouched, since a row break directly before
    // a letter, as in «a\\b», looks the same as a doubled command backslash.
    if (latex.contains(QLatin1String("\\begin{")))
        return latex;
    // Runs of two or more backslashes before an ASCII letter become one (the expression
    // \\{2,}(?=[A-Za-z])), in one pass: a regular expression backtracks quadratically on a long
    // run that no letter follows.
    QString result;
    result.reserve(latex.size());
    qsizetype i = 0;
    while (i < latex.size()) {
        if (latex.at(i) != u'\\') {
            result += latex.at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < latex.size() && latex.at(end) == u'\\')
            ++end;
        // Two or four backslashes before "alpha" both become one. A run before a digit, a space, a
        // brace or the end is copied at full length, and so is a single backslash.
        if (end - i >= 2 && end < latex.size() && isAsciiLetter(latex.at(end)))
            result += u'\\';
        else
            result += QStringView(latex).mid(i, end - i);
        i = end;
    }
    return result;
}

QString stripDelimiters(const QString &latex)
{
    // «$$» must be tried before «$», or "$$x$$" would lose one dollar sign on each side and come
    // back as "$x$". The first pair that fits ends the search.
    static const std::pair<QLatin1String, QLatin1String> pairs[] = {
        {QLatin1String("$$"), QLatin1String("$$")},
        {QLatin1String("\\["), QLatin1String("\\]")},
        {QLatin1String("\\("), QLatin1String("\\)")},
        {QLatin1String("$"), QLatin1String("$")},
    };
    // Comparing user-perceived characters keeps a dollar sign that carries a combining mark from
    // passing as a delimiter.
    const QStringList characters = Text::graphemes(latex);
    const auto beginsWith = [&](QLatin1String delimiter) {
        if (characters.size() < delimiter.size())
            return false;
        for (qsizetype i = 0; i < delimiter.size(); ++i) {
            if (characters[i] != QString(QChar(delimiter[i])))
                return false;
        }
        return true;
    };
    const auto endsWith = [&](QLatin1String delimiter) {
        if (characters.size() < delimiter.size())
            return false;
        const qsizetype offset = characters.size() - delimiter.size();
        for (qsizetype i = 0; i < delimiter.size(); ++i) {
            if (characters[offset + i] != QString(QChar(delimiter[i])))
                return false;
        }
        return true;
    };
    for (const auto &[open, close] : pairs) {
        // The strict comparison requires at least one character between the delimiters, so a lone
        // "$$" is returned unchanged and opening and closing cannot overlap.
        if (open.size() + close.size() < characters.size() && beginsWith(open) && endsWith(close)) {
            // The delimiters are single code units, so the inner text starts and ends there.
            return Text::trimmed(latex.mid(open.size(), latex.size() - open.size() - close.size()));
        }
    }
    return latex;
}

bool isOnlyMath(const Segments &segments)
{
    // Stays false for an empty list or for punctuation alone. A formula followed by "." passes;
    // one followed by a line feed does not, even though a line feed is white space.
    bool anyMath = false;
    for (const Segment &segment : segments) {
        if (segment.isMath()) {
            anyMath = true;
            continue;
        }
        for (const QString &character : Text::graphemes(segment.value)) {
            const char32_t c = Text::firstCodePoint(character);
            const bool allowed
                = Text::isPunctuation(c) || (Text::isWhitespace(c) && !Text::isNewline(c));
            if (!allowed)
                return false;
        }
    }
    return anyMath;
}

} // namespace AnswerInterpretation
