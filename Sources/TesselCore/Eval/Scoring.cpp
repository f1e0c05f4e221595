#include "Scoring.h"

#include "Eval/EvalFormat.h"
#include "Eval/ProseScorer.h"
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

    r.valid = std::all_of(result.spans.begin(), result.spans.end(),
                          [&](const QString &span) { return validator->isValid(span, display); });
    r.strictMath = goldFormulas.size() == result.spans.size();
    for (qsizetype k = 0; r.strictMath && k < goldFormulas.size(); ++k)
        r.strictMath = matcher.matches(goldFormulas[k], result.spans[k], display);

    double rate = 0;
    if (item.mode == DictationMode::dictate) {
        rate = ProseScorer::wordErrorRate(ProseScorer::prose(item.goldSegments()),
                                          ProseScorer::prose(result.segments));
        r.proseWER = rate;
        r.proseOK = rate <= maxProseWER + 1e-9;
    }
    if (plain)
        r.leftAsProse = result.spans.isEmpty() && !result.text.contains(QLatin1Char('$'))
            && !result.text.contains(QLatin1String("\\("))
            && !result.text.contains(QLatin1String("\\["));

    r.correctStrict = r.valid && r.strictMath && r.proseOK && r.leftAsProse != false;
    r.correct = r.correctStrict;
    r.needsJudge = !r.correct && r.valid && !plain && r.proseOK && !goldFormulas.isEmpty()
        && !result.spans.isEmpty();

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
    const MathJudge::RunResult run = co_await judge.run(std::move(pairs), std::move(knownWrong),
                                                        std::move(knownEquivalent), cancel);
    for (ItemResult &r : results) {
        const auto found = run.verdicts.constFind(r.id);
        r.apply(found == run.verdicts.cend() ? std::nullopt
                                             : std::optional<MathJudge::Verdict>(*found));
    }
    co_return run.check;
}

} // namespace Scoring

void to_json(Json &j, const ItemResult &r)
{
    j = Json::object({
        {"id", r.id},
        {"category", r.category},
        {"mode", r.mode},
        {"input", r.input},
        {"gold", r.gold},
        {"output", r.output},
        {"spans", r.spans},
        {"status", r.status},
        {"valid", r.valid},
        {"strictMath", r.strictMath},
        {"proseOK", r.proseOK},
        {"needsJudge", r.needsJudge},
        {"correctStrict", r.correctStrict},
        {"correct", r.correct},
        {"latencySeconds", r.latencySeconds},
        {"llmCalls", r.llmCalls},
    });
    if (r.proseWER)
        j["proseWER"] = *r.proseWER;
    if (r.leftAsProse)
        j["leftAsProse"] = *r.leftAsProse;
    if (r.judgeSame)
        j["judgeSame"] = *r.judgeSame;
    if (r.judgeReason)
        j["judgeReason"] = *r.judgeReason;
    if (r.attemptSeconds)
        j["attemptSeconds"] = *r.attemptSeconds;
    if (r.failure)
        j["failure"] = *r.failure;
}

void from_json(const Json &j, ItemResult &result)
{
    using namespace JsonCoding;
    requireObject(j, "ItemResult");
    ItemResult r;
    r.id = required<QString>(j, "id");
    r.category = required<QString>(j, "category");
    r.mode = required<DictationMode>(j, "mode");
    r.input = required<QString>(j, "input");
    r.gold = required<QString>(j, "gold");
    r.output = required<QString>(j, "output");
    r.spans = required<QStringList>(j, "spans");
    r.status = required<FormatResult::Status>(j, "status");
    r.valid = required<bool>(j, "valid");
    r.strictMath = required<bool>(j, "strictMath");
    r.proseWER = optional<double>(j, "proseWER");
    r.proseOK = required<bool>(j, "proseOK");
    r.leftAsProse = optional<bool>(j, "leftAsProse");
    r.needsJudge = required<bool>(j, "needsJudge");
    r.judgeSame = optional<bool>(j, "judgeSame");
    r.judgeReason = optional<QString>(j, "judgeReason");
    r.correctStrict = required<bool>(j, "correctStrict");
    r.correct = required<bool>(j, "correct");
    r.latencySeconds = required<double>(j, "latencySeconds");
    r.attemptSeconds = optional<double>(j, "attemptSeconds");
    r.llmCalls = required<qint64>(j, "llmCalls");
    r.failure = optional<QString>(j, "failure");
    result = std::move(r);
}
