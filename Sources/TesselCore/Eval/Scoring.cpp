/*
 * Turns a formatter result into a scored item, then lets a language model settle the formulas that
 * strict comparison could not match. The scorer checks LaTeX validity, formula equality, prose
 * error and unwanted math, and marks an item for the judge only when the mathematics is the sole
 * open question. The judging step collects the marked items, runs them in one go and writes the
 * verdicts back by id. Scoring must come first, because a verdict is ignored on an item that is
 * not marked.
 */
#include "Scoring.h"

#include "Eval/EvalFormat.h"
#include "Eval/ProseScorer.h"
#include "Support/JsonFields.h"
#include "Validation/LatexValidator.h"

namespace {

const QString notJudged = QStringLiteral("math differs (not judged)");

} // namespace

QString ItemResult::judgeCandidate() const
{
    return mode == DictationMode::equation ? spans.join(QLatin1Char(' ')) : output;
}

void ItemResult::apply(const std::optional<MathJudge::Verdict> &verdict)
{
    if (!needsJudge || !verdict)
        return;
    // The judge said nothing about this pair: not correct, and not a rejection either.
    if (verdict->reason == MathJudge::noVerdictReason) {
        // judgeSame is not set here, so a missing verdict can be told apart from a rejection,
        // which stores false.
        judgeReason = verdict->reason;
        failure = QStringLiteral("math differs (no verdict from the judge)");
        return;
    }
    judgeSame = verdict->same;
    judgeReason = verdict->reason;
    correct = verdict->same || correctStrict;
    if (correct)
        failure.reset();
    else
        failure = QStringLiteral("math differs (judge rejected)");
}

ItemResult ItemScorer::score(const GoldItem &item, const QString &input,
                             const FormatResult &result) const
{
    QStringList goldFormulas;
    for (const Segment &segment : item.goldSegments()) {
        if (segment.isMath())
            goldFormulas.append(segment.value);
    }
    const bool plain = item.category == GoldItem::plainProseCategory;
    const bool display = item.mode == DictationMode::equation;

    ItemResult r;
    r.id = item.id;
    r.category = item.category;
    r.mode = item.mode;
    r.input = input;
    r.gold = item.gold;
    r.output = result.text;
    r.spans = result.spans;
    r.status = result.status;
    r.latencySeconds = result.latencySeconds;
    r.attemptSeconds = result.attemptSeconds;
    r.llmCalls = result.llmCalls;

    // With no spans this is true, so output without math is never reported as invalid LaTeX.
    r.valid = std::all_of(result.spans.begin(), result.spans.end(),
                          [&](const QString &span) { return validator->isValid(span, display); });
    // Formulas are compared by position, so the same formulas in another order do not match. Two
    // empty lists do match, which lets correct plain prose pass.
    r.strictMath = goldFormulas.size() == result.spans.size();
    for (qsizetype k = 0; r.strictMath && k < goldFormulas.size(); ++k)
        r.strictMath = matcher.matches(goldFormulas[k], result.spans[k], display);

    // Equation items have no prose to measure: proseWER stays empty and proseOK keeps its default
    // of true.
    double rate = 0;
    if (item.mode == DictationMode::dictate) {
        rate = ProseScorer::wordErrorRate(ProseScorer::prose(item.goldSegments()),
                                          ProseScorer::prose(result.segments));
        r.proseWER = rate;
        // The small margin lets a rate equal to the limit pass despite floating-point rounding.
        r.proseOK = rate <= maxProseWER + 1e-9;
    }
    // The text is searched for math delimiters too, since an empty span list alone does not show
    // that none were written.
    if (plain)
        r.leftAsProse = result.spans.isEmpty() && !result.text.contains(QLatin1Char('$'))
            && !result.text.contains(QLatin1String("\\("))
            && !result.text.contains(QLatin1String("\\["));

    // leftAsProse is empty for items outside the plain category, and an empty optional is not
    // equal to false, so they pass this test.
    r.correctStrict = r.valid && r.strictMath && r.proseOK && r.leftAsProse != false;
    r.correct = r.correctStrict;
    r.needsJudge = !r.correct && r.valid && !plain && r.proseOK && !goldFormulas.isEmpty()
        && !result.spans.isEmpty();

    // The first matching reason wins, so an item with invalid LaTeX and bad prose reports only the
    // LaTeX. The notJudged branch is reached exactly when needsJudge is set, and that text remains
    // until a verdict replaces it.
    if (r.correct)
        r.failure.reset();
    else if (!r.valid)
        r.failure = QStringLiteral("invalid LaTeX");
    else if (r.leftAsProse == false)
        r.failure = QStringLiteral("added math to plain prose");
    else if (!r.proseOK)
        r.failure = QStringLiteral("prose word error ") + EvalFormat::fixed(rate * 100, 0)
            + QLatin1Char('%');
    else if (!result.spans.isEmpty() && !goldFormulas.isEmpty())
        r.failure = notJudged;
    else if (!result.spans.isEmpty())
        r.failure = QStringLiteral("added math");
    else if (result.status == FormatResult::Status::fellBack)
        r.failure = QStringLiteral("fell back to plain text");
    else
        r.failure = QStringLiteral("no math");
    return r;
}

namespace Scoring {

QCoro::Task<JudgeCheck> judge(QList<ItemResult> &results, MathJudge judge,
                              QList<MathJudge::Pair> knownWrong,
                              QList<MathJudge::Pair> knownEquivalent, CancelToken cancel)
{
    QList<MathJudge::Pair> pairs;
    for (const ItemResult &r : results) {
        if (r.needsJudge)
            pairs.append(MathJudge::Pair {r.id, r.mode, r.gold, r.judgeCandidate(), std::nullopt});
    }
    // Nothing in results has been written yet, so an exception from the run leaves the items as
    // score made them.
    const MathJudge::RunResult run = co_await judge.run(std::move(pairs), std::move(knownWrong),
                                                        std::move(knownEquivalent), cancel);
    for (ItemResult &r : results) {
        // Items that were not sent have no entry under their id and receive an empty verdict,
        // which apply ignores.
        const auto found = run.verdicts.constFind(r.id);
        r.apply(found == run.verdicts.cend() ? std::nullopt
                                             : std::optional<MathJudge::Verdict>(*found));
    }
    co_return run.check;
}

} // namespace Scoring

// Every field of ItemResult is named here by hand, so a new field has to be added to this list as
// well.
TESSEL_JSON_FIELDS(ItemResult, id, category, mode, input, gold, output, spans, status, valid,
                   strictMath, proseWER, proseOK, leftAsProse, needsJudge, judgeSame, judgeReason,
                   correctStrict, correct, latencySeconds, attemptSeconds, llmCalls, failure)
