// Model answers are outside input: interpretation and finishing must end, without crashing, on
// anything, and keep their promises on what they give back.
#include "Formatting/AnswerInterpretation.h"
#include "Formatting/DollarSplitter.h"
#include "Formatting/ResultFinishing.h"
#include "Formatting/WireOutput.h"
#include "Printers.h"
#include "Support/Regex.h"
#include "Support/Text.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

// Pieces that the rules react to, with some plain text and awkward characters.
const QStringList fragments {
    "$",
    "$$",
    "\\$",
    "\\",
    "\\\\",
    "\\(",
    "\\)",
    "\\[",
    "\\]",
    "{",
    "}",
    "\\frac{1}{2}",
    "x^2",
    "\\int",
    "\\iint",
    "\\iiint",
    "\\oint",
    "\\,dx",
    " dy",
    "\\vec{",
    "\\begin{pmatrix}",
    "\\end{pmatrix}",
    "\\begin{bmatrix}",
    "1 \\\\ 2",
    "\t",
    "\n",
    "\r\n",
    "\f",
    "\b",
    "\r",
    " ",
    "  ",
    ",",
    ".",
    ";",
    ":",
    "!",
    "?",
    "\"",
    "'",
    "’",
    "”",
    ")",
    "(",
    "and",
    "then",
    "the",
    "a",
    "of",
    "integral of",
    "sum of",
    "variance of",
    "\\operatorname{Var}",
    "\\sum",
    "\\lim",
    "\\sqrt",
    "|",
    "because",
    "is",
    "1. ",
    "é",
    "e\u0301",
    "🇫🇷",
    "😀",
    "\u2028",
    "\u00a0",
    "…",
    "jane at gmail dot com",
    "new paragraph",
    "x",
    "y",
    "5",
    "\\text{",
    "\\tag{1}",
    "^",
    "_",
    "&",
    "%",
    "#",
    "~",
};

// Returns between zero and maxPieces pieces, so an empty string is possible. About one piece in
// eight is a single character from 0x20 up to 0x2FFF; that range ends well below the surrogates,
// so the generator itself adds no half of a pair. The rest come from the fragment table.
QString randomText(QRandomGenerator &random, int maxPieces)
{
    QString text;
    const int pieces = random.bounded(maxPieces + 1);
    for (int i = 0; i < pieces; ++i) {
        if (random.bounded(8) == 0)
            text += QChar(char16_t(random.bounded(0x20, 0x3000)));
        else
            text += fragments.at(random.bounded(fragments.size()));
    }
    return text;
}

// Gives zero to six segments without going through JSON or interpretation, so the steps also meet
// empty contents and neighbours of the same kind.
Segments randomSegments(QRandomGenerator &random)
{
    Segments segments;
    const int count = random.bounded(7);
    for (int i = 0; i < count; ++i) {
        const QString content = randomText(random, 6);
        segments.append(random.bounded(2) ? Segment::math(content) : Segment::text(content));
    }
    return segments;
}

// An answer a model could give: valid formulas, prose without dollar signs.
QString cleanAnswer(QRandomGenerator &random)
{
    // These pieces are pasted into JSON text without an encoder, so they carry JSON escaping
    // themselves: the four backslashes before frac in the source are two in the string and one
    // after decoding, and the prose entry with the escaped n becomes two line feeds.
    static const QStringList formulas {"x^2",          "\\\\frac{1}{2}", "\\\\int_0^1 f\\\\,dx",
                                       "\\\\sum_i i,", "a+b.",           "\\\\iint f",
                                       "\\\\sqrt{2}",  "\\\\vec{v}",     "\\\\lim_{x \\\\to 0} x"};
    static const QStringList prose {
        "and",        "then",     "The area is", "so the integral of",
        "which is",   ", ",       "\\n\\n",      "write to jane at gmail dot com",
        "the sum of", "Go (now)", "1. Buy milk"};
    QStringList segments;
    const int count = 1 + random.bounded(5);
    for (int i = 0; i < count; ++i) {
        if (random.bounded(2))
            segments.append(QStringLiteral("{\"kind\":\"math\",\"content\":\"%1\"}")
                                .arg(formulas.at(random.bounded(formulas.size()))));
        else
            segments.append(QStringLiteral("{\"kind\":\"text\",\"content\":\"%1\"}")
                                .arg(prose.at(random.bounded(prose.size()))));
    }
    return QStringLiteral("{\"segments\":[%1]}").arg(segments.join(u','));
}

// Encodes random segments as valid JSON, then may damage the result. Of five kind draws, two give
// math, two text and one an arbitrary or empty kind. Halving the backslashes turns an encoded
// \\frac into \frac, which JSON reads as a form feed followed by "rac", while \\alpha becomes
// \alpha, an escape JSON does not have and the decoder has to cope with.
QString randomAnswer(QRandomGenerator &random)
{
    WireOutput output;
    const int count = random.bounded(6);
    for (int i = 0; i < count; ++i) {
        const int kind = random.bounded(5);
        output.segments.append({kind < 2       ? QStringLiteral("math")
                                    : kind < 4 ? QStringLiteral("text")
                                               : randomText(random, 1),
                                randomText(random, 8)});
    }
    QString answer = QString::fromUtf8(JsonCoding::encode(Json(output)));
    // Unescape some backslash sequences the way a careless model writes them.
    if (random.bounded(3) == 0)
        answer.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    // Mutations: deleted, inserted and swapped characters.
    const int mutations = random.bounded(4);
    // A deletion can empty the answer before all mutations are done; the check then stops the
    // loop, since there is no position left to draw or overwrite.
    for (int i = 0; i < mutations && !answer.isEmpty(); ++i) {
        // The size is read anew in each pass because the mutations change it. Positions count
        // UTF-16 units, so a deletion or overwrite can cut an emoji in two and leave a lone
        // surrogate.
        const int at = random.bounded(int(answer.size()));
        switch (random.bounded(3)) {
        case 0:
            answer.remove(at, 1 + random.bounded(3));
            break;
        case 1:
            answer.insert(at, fragments.at(random.bounded(fragments.size())));
            break;
        default:
            answer[at] = QChar(char16_t(random.bounded(0x20, 0x7f)));
            break;
        }
    }
    return answer;
}

TEST(AnswerFuzz, InterpretationAndFinishingEndOnAnyAnswer)
{
    const KaTeXValidator validator(KaTeXEngine::shared());
    // The fixed seed makes a failing round repeatable. Adding a fragment or one more draw shifts
    // all that follows, including how many answers turn out usable.
    QRandomGenerator random(20261214);
    const DictationMode modes[]
        = {DictationMode::dictate, DictationMode::equation, DictationMode::autoDetect};
    // Counts answers without a problem. A fifth of the 3000 rounds, 600, use cleanAnswer, so the
    // bound at the end can't be met by those alone: damaged or random answers must get through as
    // well.
    int usable = 0;
    for (int round = 0; round < 3000; ++round) {
        // Of each five rounds, one gives raw text, one a clean answer and three a damaged
        // encoding. The cycles of 5 answer kinds, 3 modes and 4 delimiter styles share no factor,
        // so each of the 60 combinations comes up 50 times. Changing one cycle to a multiple of
        // another would lose combinations.
        const QString answer = round % 5 == 0 ? randomText(random, 20)
            : round % 5 == 1                  ? cleanAnswer(random)
                                              : randomAnswer(random);
        const DictationMode mode = modes[round % 3];
        SCOPED_TRACE(answer.toStdString());
        const auto interpretation = AnswerInterpretation::interpret(answer, mode, validator);
        // Checked before the problem is looked at, because segments also come back alongside a
        // problem. A formula needs something besides white space; a text may be just a space or
        // line feeds, but not empty.
        for (const Segment &segment : interpretation.segments) {
            if (segment.isMath())
                ASSERT_FALSE(Text::trimmed(segment.value).isEmpty());
            else
                ASSERT_FALSE(segment.value.isEmpty());
        }
        if (interpretation.problem)
            continue;
        ++usable;
        if (mode != DictationMode::equation) {
            // A formula passes if KaTeX accepts it either in display mode or inline. Auto mode
            // checks in display mode when the answer is only math and inline otherwise, and x
            // \tag{1} is accepted in the first and rejected in the second.
            for (const Segment &segment : interpretation.segments) {
                if (segment.isText())
                    ASSERT_FALSE(segment.value.contains(u'$'));
                else
                    ASSERT_FALSE(validator.error(segment.value, true)
                                 && validator.error(segment.value, false));
            }
        }
        FormatRequest request;
        request.mode = mode;
        request.delimiterStyle = DelimiterStyle(round % 4);
        const FormatResult result = ResultFinishing::finished(interpretation.segments, request);
        // Counted on the finished segments, not the interpreted ones, so finishing may merge
        // formulas as long as spans and hasMath agree with what it returns.
        qsizetype math = 0;
        for (const Segment &segment : result.segments)
            math += segment.isMath();
        ASSERT_EQ(result.spans.size(), math);
        ASSERT_EQ(result.hasMath, math > 0);
    }
    // The generator must reach the finishing often enough to mean something.
    EXPECT_GT(usable, 600);
}

// Feeds the steps directly, in states that interpretation might not hand them. Where a result is
// ignored, the test is that the call returns at all.
TEST(AnswerFuzz, StepsEndOnAnySegments)
{
    QRandomGenerator random(7);
    for (int round = 0; round < 3000; ++round) {
        const Segments segments = randomSegments(random);
        SCOPED_TRACE(::testing::PrintToString(segments));
        const Segments normalized = AnswerInterpretation::normalize(segments);
        for (const Segment &segment : normalized)
            ASSERT_FALSE(segment.value.isEmpty());
        AnswerInterpretation::isOnlyMath(segments);
        for (const Segment &segment : segments)
            DollarSplitter::split(segment.value);
        // Joining may merge segments but not add any. The nested calls below run from the inside
        // out on this result: punctuation first, then operator words, then articles, and the
        // sentence ending last.
        const Segments joined = ResultFinishing::joiningSplitIntegrals(segments);
        ASSERT_LE(joined.size(), segments.size());
        ResultFinishing::endingSentence(ResultFinishing::droppingArticleBeforeOperators(
            ResultFinishing::droppingSpokenOperatorWords(
                ResultFinishing::movingPunctuationOutOfMath(joined))));
    }
}

// The one-pass repairs against the regular expressions they stand for.
TEST(AnswerFuzz, RepairsMatchTheirRegularExpressions)
{
    // Two or more backslashes directly before an ASCII letter shrink to one, so \\\x becomes \x,
    // while \\1 and a pair before a space stay as they are.
    static const Regex doubled(QStringLiteral(R"(\\{2,}(?=[A-Za-z]))"));
    // Group 1 is the whole matrix, which the replacement keeps without its \vec{ and closing
    // brace. Group 2 is the environment name, and the end must repeat it: pmatrix closed by
    // Bmatrix does not match, nor does matrixx. The pieces below include such near misses.
    static const Regex vecAroundMatrix(
        QStringLiteral(R"(\\vec\{\s*(\\begin\{([a-zA-Z]*matrix)\}[\s\S]*?\\end\{\2\})\s*\})"));
    const QStringList pieces {"\\vec{",
                              "\\vec{ ",
                              "\\begin{pmatrix}",
                              "\\begin{Bmatrix}",
                              "\\end{pmatrix}",
                              "\\end{Bmatrix}",
                              "\\begin{matrixx}",
                              "\\end{matrixx}",
                              "}",
                              " }",
                              "\t}",
                              "x",
                              "\\\\",
                              "\\",
                              "\\\\\\",
                              "a",
                              "1",
                              " ",
                              "\u2003",
                              "{"};
    QRandomGenerator random(99);
    for (int round = 0; round < 3000; ++round) {
        QString latex;
        const int count = random.bounded(12);
        for (int i = 0; i < count; ++i)
            latex += pieces.at(random.bounded(pieces.size()));
        SCOPED_TRACE(latex.toStdString());
        // With an environment present the text is left alone, since a double backslash may be a
        // row break there: collapsing 1\\a would turn the break into the command \a.
        const QString collapsed = latex.contains(QLatin1String("\\begin{"))
            ? latex
            : doubled.replaceAll(latex, QStringLiteral(R"(\\)"));
        ASSERT_EQ(AnswerInterpretation::collapseDoubledBackslashes(latex), collapsed);
        QString expected
            = Text::trimmed(vecAroundMatrix.replaceAll(collapsed, QStringLiteral("$1")));
        if (!expected.isEmpty())
            expected = AnswerInterpretation::stripDelimiters(expected);
        // Normalizing drops a formula that ends up empty, so an empty list stands for an empty
        // expected string.
        const Segments normalized = AnswerInterpretation::normalize({Segment::math(latex)});
        ASSERT_EQ(normalized.isEmpty() ? QString() : normalized.first().value, expected);
    }
}

TEST(AnswerFuzz, LongRepetitiveInputsEnd)
{
    const KaTeXValidator validator(KaTeXEngine::shared());
    const QStringList units {"\\vec{\\begin{pmatrix}",
                             "$",
                             "\\\\",
                             "the integral from x of ",
                             "\\int",
                             "\t",
                             "\n",
                             ", ",
                             "x,"};
    // Nothing is asserted: the test fails by crashing or not coming back in reasonable time. The
    // first unit opens 4000 wrapped matrices in 80,000 characters and closes none, so a repair
    // that searched to the end from every opening would become very slow. Both raw and normalized
    // segments are finished, and the same text then takes the full path through JSON.
    for (const QString &unit : units) {
        const QString text = unit.repeated(4000);
        SCOPED_TRACE(unit.toStdString());
        const Segments segments {Segment::text(text), Segment::math(text), Segment::text(text),
                                 Segment::math(text)};
        const Segments normalized = AnswerInterpretation::normalize(segments);
        FormatRequest request;
        request.mode = DictationMode::autoDetect;
        ResultFinishing::finished(segments, request);
        ResultFinishing::finished(normalized, request);
        WireOutput output {{{QStringLiteral("math"), text}, {QStringLiteral("text"), text}}};
        AnswerInterpretation::interpret(QString::fromUtf8(JsonCoding::encode(Json(output))),
                                        DictationMode::autoDetect, validator);
    }
}

} // namespace
