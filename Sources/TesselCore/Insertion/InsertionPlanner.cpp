/*
 * Turns the text and formula segments of a result into the plan that suits the destination's
 * method. Plain and readable text become a single paste, while MathML and Google Docs share one
 * walk over the segments, which differs only in the conversion handed to it. That walk remembers
 * the last character placed to decide on spaces, and joins neighbouring pastes at the end. A
 * formula that can't be converted falls back to LaTeX or an image, and the plan's note tells the
 * user.
 */
#include "InsertionPlanner.h"

#include "Formatting/OutputAssembler.h"
#include "Insertion/DocsTranslationError.h"
#include "Insertion/UnicodeMath.h"
#include "Support/Text.h"
#include "Validation/KaTeXEngine.h"

#include <QStringList>
#include <algorithm>
#include <functional>

namespace {

const QString mathMLNote = QStringLiteral("Could not build MathML, so LaTeX was pasted.");
const QString imageNote = QStringLiteral("Google Docs equations can't hold matrices, cases or "
                                         "binomials, so that part was inserted as an image.");
const QString noReadableFormNote
    = QStringLiteral("That formula has no readable text form, so it was inserted as LaTeX.");

bool anyMath(const Segments &segments)
{
    return std::any_of(segments.cbegin(), segments.cend(),
                       [](const Segment &s) { return s.isMath(); });
}

// Also true for an empty text, so the caller skips empty segments before asking.
bool onlyLineFeeds(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c == u'\n'; });
}

// The step for one formula, or none when the whole interleaving must give up.
using Conversion = std::function<std::optional<InsertionStep>(const QString &latex)>;

// Prose pasted and formulas converted in turn; a formula after a word gets a typed space and
// counts as a word itself for the spacing that follows it.
std::optional<InsertionPlan> interleaved(const Segments &segments, DictationMode mode,
                                         const Delimiters &summaryDelimiters,
                                         const Conversion &convert)
{
    // Built from the original segments, before equation mode folds them together, so the summary
    // covers the whole result whatever the steps become.
    const QString summary = OutputAssembler::assemble(segments, mode, summaryDelimiters);
    Segments working = segments;
    if (mode == DictationMode::equation) {
        if (!anyMath(segments))
            return InsertionPlan::pasting(summary);
        // In equation mode the whole result becomes one formula, so the loop below runs once and
        // converts it as a unit.
        working = {Segment::math(OutputAssembler::equationLatex(segments))};
    }

    QList<InsertionStep> steps;
    // The last character placed, as far as spacing is concerned. It has no value at the start and
    // after line feeds, where no space may be added.
    std::optional<QString> prev;
    for (const Segment &segment : working) {
        if (segment.isText()) {
            if (segment.value.isEmpty())
                continue;
            if (onlyLineFeeds(segment.value)) {
                steps.append(InsertionStep::paste(segment.value));
                prev.reset();
                continue;
            }
            QString t = Text::trimmed(segment.value);
            if (t.isEmpty())
                continue;
            // Text that follows a pasted line feed starts a new line, so its first letter is
            // raised: "\n" and then "so" gives "So".
            if (!steps.isEmpty()) {
                const auto *last = steps.last().as<InsertionStep::Paste>();
                if (last && last->text.endsWith(u'\n'))
                    t = Text::capitalizedFirst(t);
            }
            // The trimmed text lost its own outer spaces, so one is put back here unless the
            // character before or the first one after forbids it. After a formula, "is" becomes "
            // is".
            const bool spaced = prev && !OutputAssembler::noSpaceAfter().contains(*prev)
                && !OutputAssembler::noSpaceBefore().contains(Text::firstGrapheme(t));
            steps.append(InsertionStep::paste(spaced ? QLatin1Char(' ') + t : t));
            prev = Text::lastGrapheme(t);
            continue;
        }
        // Converted before anything is appended for it; a single failure drops the steps collected
        // so far and leaves the fallback to the caller.
        std::optional<InsertionStep> converted = convert(segment.value);
        if (!converted)
            return std::nullopt;
        // Typed as a key rather than pasted, so the space stays a step of its own and keeps
        // mergedPastes from joining the prose before it to a pasted formula.
        if (prev && !OutputAssembler::noSpaceAfter().contains(*prev))
            steps.append(InsertionStep::keys({KeyAction::text(QStringLiteral(" "))}));
        steps.append(std::move(*converted));
        // Any letter would do: it makes the formula count as a word for the next segment.
        prev = QStringLiteral("x");
    }
    return InsertionPlan {InsertionPlanner::mergedPastes(steps), summary, std::nullopt, true};
}

// A formula in readable text, or why it has none.
struct Reading
{
    std::optional<QString> text;
    QString note; // when there is no text
};

Reading readable(const UnicodeMath &unicode, const QString &latex)
{
    try {
        return {unicode.text(latex), {}};
    } catch (const DocsTranslationError &error) {
        // Only an unsupported construct can be named to the user; other translation errors leave
        // this handler and reach the general note below.
        if (error.kind() == DocsTranslationError::Kind::unsupported)
            return {std::nullopt,
                    QStringLiteral("Readable text can't show ") + error.construct()
                        + QStringLiteral(", so that formula was inserted as LaTeX.")};
    } catch (const std::exception &) { }
    return {std::nullopt, noReadableFormNote};
}

// Readable text throughout; a formula without a readable form goes in as LaTeX with a note.
InsertionPlan readablePlan(const UnicodeMath &unicode, const Segments &segments, bool display)
{
    std::optional<QString> note;
    const auto formula = [&](const QString &latex, const QString &delimiter) {
        const Reading reading = readable(unicode, latex);
        if (reading.text)
            return *reading.text;
        // The note of the first formula that fails is kept, even if later ones fail for other
        // reasons.
        if (!note)
            note = reading.note;
        return delimiter + Text::trimmed(latex) + delimiter;
    };
    if (display && anyMath(segments)) {
        // The formula runs in its own statement because it may set the note, which the next line
        // reads.
        const QString text
            = formula(OutputAssembler::equationLatex(segments), QStringLiteral("$$"));
        return InsertionPlan::pasting(text, note);
    }
    QStringList pieces;
    pieces.reserve(segments.size());
    for (const Segment &segment : segments)
        pieces.append(segment.isText() ? segment.value
                                       : formula(segment.value, QStringLiteral("$")));
    return InsertionPlan::pasting(OutputAssembler::join(pieces), note);
}

} // namespace

InsertionPlan InsertionPlanner::plan(const Segments &segments, DictationMode mode,
                                     const InsertionMethod &method) const
{
    const bool display = mode == DictationMode::equation;
    switch (method.kind()) {
    case InsertionMethod::Kind::paste:
        return InsertionPlan::pasting(OutputAssembler::assemble(
            segments, mode, method.as<InsertionMethod::Paste>()->delimiters));

    // No steps and an empty summary: the reason travels as the note.
    case InsertionMethod::Kind::blocked:
        return InsertionPlan {{}, {}, method.as<InsertionMethod::Blocked>()->reason, true};

    case InsertionMethod::Kind::pasteMathML: {
        const Conversion mathML = [&](const QString &latex) -> std::optional<InsertionStep> {
            if (auto markup = engine->officeMathML(latex, display))
                return InsertionStep::paste(*markup);
            return std::nullopt;
        };
        // MathML is all or nothing: if one formula has no markup, the whole result is pasted as
        // LaTeX in brackets instead of a mixture.
        if (auto plan = interleaved(segments, mode, Delimiters::latexBrackets(), mathML))
            return *plan;
        return InsertionPlan::pasting(
            OutputAssembler::assemble(segments, mode, Delimiters::latexBrackets()), mathMLNote);
    }

    case InsertionMethod::Kind::googleDocsEquation: {
        const Conversion typed = [&](const QString &latex) -> std::optional<InsertionStep> {
            try {
                // The actions are collected locally, so if the body throws, the opening keys are
                // discarded with them and an image step takes their place.
                KeyActions actions = docs.grammar.open;
                actions += docs.body(latex);
                actions += docs.grammar.close;
                // The source is the clipboard form of the keys: x^2 becomes "$x^2$" inline and
                // "$$x^2$$" in equation mode.
                const QString fence = display ? QStringLiteral("$$") : QStringLiteral("$");
                return InsertionStep::keys(std::move(actions), fence + latex + fence);
            } catch (const std::exception &) {
                return InsertionStep::pasteImage(latex, display);
            }
        };
        // Dereferenced without a check because this conversion returns a step on both of its
        // paths, and interleaved gives no plan only when a conversion returns none. A conversion
        // that could give up would need a fallback here.
        InsertionPlan plan = *interleaved(segments, mode, Delimiters::dollar(), typed);
        const bool hasImage
            = std::any_of(plan.steps.cbegin(), plan.steps.cend(), [](const InsertionStep &step) {
                  return step.kind() == InsertionStep::Kind::pasteImage;
              });
        if (hasImage)
            plan.note = imageNote;
        return plan;
    }

    case InsertionMethod::Kind::pasteReadable:
        return readablePlan(UnicodeMath(*engine), segments, display);
    }
    // Reached only if the kind matches no case above; the result is then pasted with dollar
    // delimiters.
    return InsertionPlan::pasting(OutputAssembler::assemble(segments, mode, Delimiters::dollar()));
}

QList<InsertionStep> InsertionPlanner::mergedPastes(const QList<InsertionStep> &steps)
{
    QList<InsertionStep> merged;
    merged.reserve(steps.size());
    // Joins each run of adjacent pastes, in order, and copies other steps unchanged. The pastes
    // "Let", " us", a key step and "be" become "Let us", the key step and "be".
    for (const InsertionStep &step : steps) {
        const auto *paste = step.as<InsertionStep::Paste>();
        const auto *previous
            = merged.isEmpty() ? nullptr : merged.last().as<InsertionStep::Paste>();
        if (paste && previous)
            merged.last() = InsertionStep::paste(previous->text + paste->text);
        else
            merged.append(step);
    }
    return merged;
}
