#pragma once

#include "DictationMode.h"
#include "Eval/Gold.h"
#include "Eval/MathJudge.h"
#include "Eval/StrictMatcher.h"
#include "FormatResult.h"
#include "Support/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class LatexValidator;

// One formatter result scored against its gold item.
struct ItemResult
{
    QString id {};
    QString category {};
    DictationMode mode = DictationMode::dictate;
    QString input {};
    QString gold {};
    QString output {};
    QStringList spans {};
    FormatResult::Status status = FormatResult::Status::ok;
    bool valid = false;
    bool strictMath = false;
    std::optional<double> proseWER {};
    bool proseOK = true;
    std::optional<bool> leftAsProse {};
    bool needsJudge = false;
    std::optional<bool> judgeSame {};
    std::optional<QString> judgeReason {};
    bool correctStrict = false;
    bool correct = false;
    double latencySeconds = 0;
    std::optional<double> attemptSeconds {};
    qint64 llmCalls = 0;
    std::optional<QString> failure {};

    bool operator==(const ItemResult &) const = default;

    // What the judge sees: an equation item's spans joined by spaces, otherwise the output.
    QString judgeCandidate() const;
    // Records a verdict on an item that needs the judge; nothing changes otherwise.
    void apply(const std::optional<MathJudge::Verdict> &verdict);
};

void to_json(Json &j, const ItemResult &result);
void from_json(const Json &j, ItemResult &result);

struct ItemScorer
{
    const LatexValidator *validator;
    StrictMatcher matcher;
    double maxProseWER;

    ItemResult score(const GoldItem &item, const QString &input, const FormatResult &result) const;
};

namespace Scoring {

// Judges every item that needs it in one run of the judge (controls included) and applies the
// verdicts; a failure of the judge leaves the list unchanged. `results` must outlive the call.
QCoro::Task<JudgeCheck> judge(QList<ItemResult> &results, MathJudge judge,
                              QList<MathJudge::Pair> knownWrong,
                              QList<MathJudge::Pair> knownEquivalent, CancelToken cancel = {});

} // namespace Scoring
