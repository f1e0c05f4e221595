/*
 * Checks how dictated segments of prose and mathematics turn into the ordered steps that insert
 * them, for plain paste, blocked destinations, MathML, Google Docs equations and readable text.
 * Each table row holds the segments, mode, method and whole expected plan, and check compares that
 * plan with the shared planner's answer. Expected formulas are built with the same engine and
 * grammar the planner uses. The tables therefore pin order, spacing, fallbacks and notes, and
 * leave the exact markup or keystrokes of a formula open.
 */
#include "Insertion/InsertionPlanner.h"
#include "Insertion/UnicodeMath.h"
#include "Validation/KaTeXEngine.h"

#include <gtest/gtest.h>

// gtest finds this through the namespace of InsertionPlan, so it has to stay outside the unnamed
// namespace below.
void PrintTo(const InsertionPlan &plan, std::ostream *os)
{
    *os << describe(plan).toStdString();
}

namespace {

Segment text(const char *value)
{
    return Segment::text(QString::fromUtf8(value));
}

Segment math(const char *value)
{
    return Segment::math(QString::fromUtf8(value));
}

// Built on first use and shared by all the tests here. It is const, so a test that needs another
// grammar has to change a copy.
const InsertionPlanner &planner()
{
    static const InsertionPlanner planner(KaTeXEngine::shared());
    return planner;
}

InsertionStep paste(const QString &value)
{
    return InsertionStep::paste(value);
}

// The space before a formula is typed and not pasted. As a step of keys it also keeps the pastes
// on either side from being merged.
const InsertionStep typedSpace = InsertionStep::keys({KeyAction::text(QStringLiteral(" "))});

// value() throws if there is no MathML, so this is only for LaTeX that KaTeX accepts. Equation
// mode needs the display form, since the two styles are converted separately.
QString mathML(const char *latex, bool display = false)
{
    return KaTeXEngine::shared().officeMathML(QString::fromUtf8(latex), display).value();
}

// Takes the grammar from the planner under test, so a change to its pauses or keys does not break
// the expected plans.
InsertionStep docsEquation(const char *latex)
{
    const DocsEquationGrammar &grammar = planner().docs.grammar;
    return InsertionStep::keys(grammar.open + planner().docs.body(QString::fromUtf8(latex))
                               + grammar.close);
}

// Both notes repeat the planner's wording exactly, so rewording one there means changing it here
// too.
const QString imageNote = QStringLiteral("Google Docs equations can't hold matrices, cases or "
                                         "binomials, so that part was inserted as an image.");
const QString mathMLNote = QStringLiteral("Could not build MathML, so LaTeX was pasted.");
// Google Docs equations cannot hold a matrix, so this formula forces the fallback to an image.
const char *matrix = "\\begin{pmatrix}a & b\\\\c & d\\end{pmatrix}";

struct Case
{
    const char *label;
    Segments segments;
    DictationMode mode;
    InsertionMethod method;
    InsertionPlan expected;
};

void check(const Case &c)
{
    const InsertionPlan plan = planner().plan(c.segments, c.mode, c.method);
    EXPECT_EQ(plan, c.expected) << c.label;
}

TEST(InsertionPlanner, PasteAndBlocked)
{
    // Spaces around a formula are trimmed before the delimiters go on: " x " becomes \(x\).
    // Equation mode makes one display formula of all the segments and wraps the prose in \text, so
    // "area" ends up inside the dollar signs. A blocked method gives no steps and an empty
    // summary, and hands its reason on as the note.
    const Case cases[] = {
        {"paste with the destination's delimiters",
         {text("Let"), math(" x "), text("be positive.")},
         DictationMode::dictate,
         InsertionMethod::paste(Delimiters::latexBrackets()),
         InsertionPlan::pasting("Let \\(x\\) be positive.")},
        {"paste of a whole equation",
         {text("area"), math("\\pi r^2")},
         DictationMode::equation,
         InsertionMethod::paste(Delimiters::dollar()),
         InsertionPlan::pasting("$$\\text{area} \\pi r^2$$")},
        {"paste of nothing",
         {},
         DictationMode::dictate,
         InsertionMethod::paste(Delimiters::dollar()),
         InsertionPlan::pasting("")},
        {"blocked",
         {text("Hello.")},
         DictationMode::dictate,
         InsertionMethod::blocked(QStringLiteral("Off here.")),
         InsertionPlan {{}, "", QStringLiteral("Off here.")}},
    };
    for (const Case &c : cases)
        check(c);
}

TEST(InsertionPlanner, MathMLInterleavesProseAndFormulas)
{
    const InsertionMethod method = InsertionMethod::pasteMathML();
    // Neighbouring pastes are merged, so for "Let", x, "be positive." the space after the formula
    // travels in one paste with the MathML and the prose, while the one before it is typed.
    // Spacing looks at the last character written: blank prose is dropped, so the formula after
    // "So" still sees the o and gets its space. The summary shows LaTeX in brackets although
    // MathML is pasted. One formula that KaTeX refuses turns the entire plan into a single LaTeX
    // paste with a note, including the x that would have converted.
    const Case cases[] = {
        {"typed space before a formula, pasted after",
         {text("Let"), math("x"), text("be positive.")},
         DictationMode::dictate,
         method,
         {{paste("Let"), typedSpace, paste(mathML("x") + " be positive.")},
          "Let \\(x\\) be positive."}},
        {"a comma after a formula joins its paste",
         {math("a"), text(", then"), math("b")},
         DictationMode::autoDetect,
         method,
         {{paste(mathML("a") + ", then"), typedSpace, paste(mathML("b"))},
          "\\(a\\), then \\(b\\)"}},
        {"no space after an opening parenthesis",
         {text("value ("), math("y"), text(")")},
         DictationMode::dictate,
         method,
         {{paste("value (" + mathML("y") + ")")}, "value (\\(y\\))"}},
        {"line feeds reset spacing and capitalise the next sentence",
         {text("First."), text("\n\n"), text("second one"), math("z")},
         DictationMode::dictate,
         method,
         {{paste("First.\n\nSecond one"), typedSpace, paste(mathML("z"))},
          "First.\n\nSecond one \\(z\\)"}},
        {"blank prose is dropped and keeps the previous character",
         {text("So"), text("   "), math("q")},
         DictationMode::dictate,
         method,
         {{paste("So"), typedSpace, paste(mathML("q"))}, "So \\(q\\)"}},
        {"equation mode converts the whole formula in display style",
         {text("area"), math("\\pi r^2")},
         DictationMode::equation,
         method,
         {{paste(mathML("\\text{area} \\pi r^2", true))}, "\\[\\text{area} \\pi r^2\\]"}},
        {"equation mode without mathematics pastes the prose",
         {text("just"), text("words")},
         DictationMode::equation,
         method,
         InsertionPlan::pasting("just words")},
        {"no segments", {}, DictationMode::dictate, method, {{}, "", std::nullopt}},
        {"no segments in equation mode",
         {},
         DictationMode::equation,
         method,
         InsertionPlan::pasting("")},
        {"a formula KaTeX refuses sends everything as LaTeX",
         {text("Take"), math("x"), text("and"), math("\\frac{1}{")},
         DictationMode::dictate,
         method,
         InsertionPlan::pasting("Take \\(x\\) and \\(\\frac{1}{\\)", mathMLNote)},
    };
    for (const Case &c : cases)
        check(c);
}

TEST(InsertionPlanner, GoogleDocsTypesFormulasAndFallsBackToImages)
{
    const InsertionMethod method = InsertionMethod::googleDocsEquation();
    // A formula that can be typed becomes one step of keys, from opening the equation to closing
    // it, and the full stop after it is pasted without a space. The flag on the image is false for
    // a matrix within prose and true in equation mode. The note appears only where an image was
    // used, and the summary keeps the LaTeX between dollar signs in both cases.
    const Case cases[] = {
        {"formula typed into an equation",
         {text("so"), math("x^2"), text(".")},
         DictationMode::dictate,
         method,
         {{paste("so"), typedSpace, docsEquation("x^2"), paste(".")}, "so $x^2$."}},
        {"matrix inline becomes an image",
         {text("Here"), math(matrix), text("is M.")},
         DictationMode::dictate,
         method,
         {{paste("Here"), typedSpace, InsertionStep::pasteImage(matrix, false), paste(" is M.")},
          QStringLiteral("Here $") + matrix + "$ is M.",
          imageNote}},
        {"matrix in equation mode is one display image",
         {math(matrix)},
         DictationMode::equation,
         method,
         {{InsertionStep::pasteImage(matrix, true)},
          QStringLiteral("$$") + matrix + "$$",
          imageNote}},
        {"no segments", {}, DictationMode::autoDetect, method, {{}, "", std::nullopt}},
    };
    for (const Case &c : cases)
        check(c);
}

TEST(InsertionPlanner, ReadableWritesUnicodeAndKeepsWhatItCannotConvert)
{
    const InsertionMethod method = InsertionMethod::pasteReadable();
    const UnicodeMath unicode(KaTeXEngine::shared());
    const QString noForm
        = QStringLiteral("That formula has no readable text form, so it was inserted as LaTeX.");
    const QString noMatrix = QStringLiteral("Readable text can't show a matrix or piecewise "
                                            "definition, so that formula was inserted as LaTeX.");
    // Unlike the MathML method, a formula that fails here stays LaTeX by itself and its neighbours
    // are still converted. A plan has room for one note, and the first failure in order supplies
    // it: with cases before an unfinished root, the note is the one about matrices. LaTeX that
    // stays is trimmed and takes single dollar signs within prose, double ones in equation mode.
    const Case cases[] = {
        {"inline formulas",
         {text("So"), math("x^2"), text(", and"), math("\\frac{1}{2}")},
         DictationMode::dictate,
         method,
         InsertionPlan::pasting("So " + unicode.text("x^2") + ", and "
                                + unicode.text("\\frac{1}{2}"))},
        {"a piece KaTeX refuses stays between dollar signs, with a note",
         {text("Then"), math(" \\frac{1}{ "), text("holds.")},
         DictationMode::dictate,
         method,
         InsertionPlan::pasting("Then $\\frac{1}{$ holds.", noForm)},
        {"a matrix has no readable form: LaTeX, and the note says why",
         {math("\\begin{pmatrix} 1 & 0 \\\\ 0 & 1 \\end{pmatrix}")},
         DictationMode::equation,
         method,
         InsertionPlan::pasting("$$\\begin{pmatrix} 1 & 0 \\\\ 0 & 1 \\end{pmatrix}$$", noMatrix)},
        {"one note for the first formula that stays LaTeX; the others are still converted",
         {math("x^2"), text("and"), math("\\begin{cases} 1 \\end{cases}"), text("or"),
          math(" \\sqrt{ ")},
         DictationMode::dictate,
         method,
         InsertionPlan::pasting(
             unicode.text("x^2") + " and $\\begin{cases} 1 \\end{cases}$ or $\\sqrt{$", noMatrix)},
        {"whole equation",
         {math("a^2 + b^2")},
         DictationMode::equation,
         method,
         InsertionPlan::pasting(unicode.text("a^2 + b^2"))},
        {"whole equation KaTeX refuses",
         {math(" \\sqrt{ ")},
         DictationMode::equation,
         method,
         InsertionPlan::pasting("$$\\sqrt{$$", noForm)},
    };
    for (const Case &c : cases)
        check(c);
    // The table takes its expected text from the converter itself, so one literal result is pinned
    // here.
    EXPECT_EQ(unicode.text("x^2"), QStringLiteral("x²"));
}

TEST(InsertionPlanner, MergedPastesJoinsNeighbouringPastes)
{
    const InsertionStep image = InsertionStep::pasteImage("x", false);
    // "a" and " b" become "a b" with no space added, because spacing was settled before merging.
    // Keys and images end a run of pastes, so c and d stay apart, and the empty paste after d
    // disappears into it.
    EXPECT_EQ(InsertionPlanner::mergedPastes(
                  {paste("a"), paste(" b"), typedSpace, paste("c"), image, paste("d"), paste("")}),
              (QList<InsertionStep> {paste("a b"), typedSpace, paste("c"), image, paste("d")}));
    // Only pastes are joined; equal steps of keys next to each other both remain.
    EXPECT_EQ(InsertionPlanner::mergedPastes({typedSpace, typedSpace}),
              (QList<InsertionStep> {typedSpace, typedSpace}));
    EXPECT_TRUE(InsertionPlanner::mergedPastes({}).isEmpty());
}

TEST(InsertionPlanner, TheFastGrammarTypesWithItsOwnKeys)
{
    // A copy, so the grammar set on the next line does not reach the shared planner that other
    // tests use.
    InsertionPlanner fast = planner();
    fast.docs.grammar = DocsEquationGrammar::googleDocsFast();
    const InsertionPlan plan
        = fast.plan({math("y")}, DictationMode::dictate, InsertionMethod::googleDocsEquation());
    // Nothing precedes the formula, so no space step is due. This has to be an assertion that
    // stops the test, since the next line reads the first step.
    ASSERT_EQ(plan.steps.size(), 1);
    // Refers into the plan, which must outlive it.
    const KeyActions &actions = plan.steps.first().as<InsertionStep::Keys>()->actions;
    EXPECT_EQ(actions.mid(0, fast.docs.grammar.open.size()), fast.docs.grammar.open);
    // If both grammars opened with the same keys, the comparison above would hold whichever one
    // was used.
    EXPECT_NE(fast.docs.grammar.open, planner().docs.grammar.open);
}

} // namespace
