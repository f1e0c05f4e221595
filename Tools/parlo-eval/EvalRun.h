#pragma once

// One evaluation run: read and check the inputs, format every gold item, score and judge the
// results, and write the run summary, the item results, the report and the benchmark summary.

#include "Eval/Gold.h"
#include "Eval/MathJudge.h"
#include "EvalOptions.h"
#include "LLM/LLMClient.h"
#include "Support/Async.h"

#include <QStringList>
#include <memory>

namespace EvalRun {

// Exit statuses besides 0 (finished, judge trusted) and 1 (an error).
constexpr int inputProblems = 2;
constexpr int judgeFailedCheck = 3;

// Every pair id used twice in one run: a gold item id (a real pair's id) or a control pair id.
QStringList pairIdProblems(const QList<GoldItem> &items, const QList<MathJudge::Pair> &knownWrong,
                           const QList<MathJudge::Pair> &knownEquivalent);

// Gives the exit status; throws on an error. Nothing is sent before the inputs are checked.
QCoro::Task<int> run(EvalOptions options, std::shared_ptr<LLMClient> client);

} // namespace EvalRun
