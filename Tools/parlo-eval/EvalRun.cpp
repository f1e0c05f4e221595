#include "EvalRun.h"

#include "CountingClient.h"
#include "Eval/BenchmarkSummary.h"
#include "Eval/Bounded.h"
#include "Eval/EvalFile.h"
#include "Eval/EvalSummary.h"
#include "Eval/Scoring.h"
#include "Formatting/FormatterPrompt.h"
#include "Formatting/LLMFormatter.h"
#include "Support/Files.h"
#include "Support/Json.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cstdio>
#include <optional>

namespace EvalRun {

namespace {

void print(FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
}

// The set whose text-input run fills the benchmark record; the record has no row for others.
const QString benchmarkSet = QStringLiteral("dev");

BenchmarkSummary benchmark(const EvalOptions &options, const EvalSummary &summary,
                           const JudgeCheck &check)
{
    BenchmarkSummary record;
    record.formatterModel = options.model;
    record.judgeModel = options.judgeModel;
    record.whisperModel = options.whisperModel;
    record.dev = BenchmarkSummary::SetScore::from(summary);
    record.plainProseCombined = summary.plainProseItems > 0
        ? double(summary.plainProseLeftAsProse) / double(summary.plainProseItems)
        : 0;
    record.formatterLatency = summary.formatterLatency;
    record.judgeKnownWrongRejected = check.knownWrongRejected;
    record.judgeKnownWrong = check.knownWrong;
    return record;
}

void write(const QDir &out, const QString &name, const QByteArray &data)
{
    if (!Files::writeAtomically(out.filePath(name), data))
        throw UsageError(QStringLiteral("Cannot write %1.").arg(out.filePath(name)));
}

// The gold items and the judge's control pairs of a run.
struct Inputs
{
    QList<GoldItem> items;
    QList<MathJudge::Pair> knownWrong;
    QList<MathJudge::Pair> knownEquivalent;
};

// The run's inputs; nothing when they are a problem of the inputs, told on stderr with its line
// and field.
std::optional<Inputs> readInputs(const EvalOptions &options)
{
    Inputs inputs;
    try {
        inputs.items = GoldItem::load(options.gold);
        inputs.knownWrong = MathJudge::loadPairs(options.knownWrong);
        inputs.knownEquivalent = MathJudge::loadPairs(options.knownEquivalent);
    } catch (const GoldError &error) {
        print(stderr, QStringLiteral("parlo-eval: ") + error.description());
        return std::nullopt;
    } catch (const EvalFileError &error) {
        // A file that cannot be opened is an error like any other; one that is not text is a
        // broken input.
        if (error.kind() != EvalFileError::Kind::notUTF8)
            throw;
        print(stderr, QStringLiteral("parlo-eval: ") + error.description());
        return std::nullopt;
    }
    if (inputs.items.isEmpty()) {
        print(stderr,
              QStringLiteral("parlo-eval: the gold set %1 holds no items; there is nothing to "
                             "score.")
                  .arg(QFileInfo(options.gold).fileName()));
        return std::nullopt;
    }
    return inputs;
}

// Writes the run summary, the item results, the report and, for the benchmark's set, the
// benchmark record into the output folder.
void writeRun(const EvalOptions &options, const EvalSummary &summary, const JudgeCheck &check,
              const QList<ItemResult> &results, const CountingClient &client, const QString &report)
{
    std::vector<Json> lines;
    for (const ItemResult &result : results)
        lines.push_back(result);
    const QDir out(options.outDirectory);
    if (!Files::ensureFolder(out.path()))
        throw UsageError(QStringLiteral("Cannot create the folder %1.").arg(out.path()));
    // Whether the figures are fresh: recorded answers of an earlier run say nothing about the
    // model as it answers today.
    Json summaryJson = summary;
    summaryJson["answers"] = Json {{"count", client.answers()},
                                   {"fromCache", client.fromCache()},
                                   {"cacheFolder", options.cacheDirectory}};
    write(out, QStringLiteral("summary.json"),
          JsonCoding::encode(summaryJson, {.pretty = true}) + '\n');
    write(out, QStringLiteral("results.jsonl"), JsonCoding::encodeLines(lines));
    write(out, QStringLiteral("report.txt"), report.toUtf8() + '\n');
    // The benchmark record's only text-input row of a single run is the dev set's; another
    // set's scores there would be labelled as the dev set's.
    const QStringList benchmarkFiles {QStringLiteral("benchmark.json"),
                                      QStringLiteral("benchmark.md")};
    if (options.set == benchmarkSet) {
        const BenchmarkSummary record = benchmark(options, summary, check);
        write(out, benchmarkFiles[0], JsonCoding::encode(Json(record), {.pretty = true}) + '\n');
        write(out, benchmarkFiles[1], record.readmeTable().toUtf8() + '\n');
    } else {
        // Those of an earlier run in this folder would be taken for this run's.
        for (const QString &name : benchmarkFiles)
            QFile::remove(out.filePath(name));
        print(stderr,
              QStringLiteral("parlo-eval: no benchmark.json or benchmark.md for the set \"%1\": "
                             "the benchmark holds the \"%2\" set's text-input run.")
                  .arg(options.set, benchmarkSet));
    }
}

} // namespace

QStringList pairIdProblems(const QList<GoldItem> &items, const QList<MathJudge::Pair> &knownWrong,
                           const QList<MathJudge::Pair> &knownEquivalent)
{
    // Where each id was first seen; gold ids repeated among themselves are the gold lint's.
    QHash<QString, QString> seen;
    for (const GoldItem &item : items)
        seen.insert(item.id, QStringLiteral("the gold set"));
    QStringList problems;
    const auto check = [&](const QList<MathJudge::Pair> &pairs, const QString &where) {
        for (const MathJudge::Pair &pair : pairs) {
            if (const auto first = seen.constFind(pair.id); first != seen.cend()) {
                problems.append(QStringLiteral("%1: pair id in %2 is already used in %3")
                                    .arg(pair.id, where, *first));
                continue;
            }
            seen.insert(pair.id, where);
        }
    };
    check(knownWrong, QStringLiteral("the known-wrong pairs"));
    check(knownEquivalent, QStringLiteral("the known-equivalent pairs"));
    return problems;
}

QCoro::Task<int> run(EvalOptions options, std::shared_ptr<LLMClient> answering)
{
    const auto client = std::make_shared<CountingClient>(std::move(answering));
    const std::optional<Inputs> inputs = readInputs(options);
    if (!inputs)
        co_return inputProblems;
    const auto &[items, knownWrong, knownEquivalent] = *inputs;
    // The judge is built before any item is formatted, so a bad batch size costs nothing.
    const MathJudge judge(client, options.judgeModel, options.batchSize);

    const KaTeXEngine &engine = KaTeXEngine::shared();
    auto validator = std::make_shared<KaTeXValidator>(engine);
    const QStringList problems = GoldItem::problems(items, options.minimumPerCategory, *validator)
        + pairIdProblems(items, knownWrong, knownEquivalent);
    for (const QString &problem : problems)
        print(stderr, QStringLiteral("lint: ") + problem);
    if (!problems.isEmpty())
        co_return inputProblems;

    const FormatterPrompt &prompt = FormatterPrompt::shared();
    auto formatter = std::make_shared<LLMFormatter>(client, validator, options.model, prompt);
    const ItemScorer scorer {validator.get(), StrictMatcher(engine), options.maxProseWER};
    const auto formatOne
        = [formatter, scorer](GoldItem item, CancelToken token) -> QCoro::Task<ItemResult> {
        FormatRequest request;
        request.transcript = item.spoken;
        request.mode = item.mode;
        const FormatResult result = co_await formatter->format(request, token);
        co_return scorer.score(item, item.spoken, result);
    };
    QList<ItemResult> results = co_await Bounded::map(items, options.concurrency, formatOne);

    const JudgeCheck check = co_await Scoring::judge(results, judge, knownWrong, knownEquivalent);
    const EvalSummary summary
        = EvalSummary::make(options.set, QStringLiteral("text"), options.model, &judge,
                            prompt.fingerprint, results, check);
    const QString report
        = summary.report() + QLatin1Char('\n') + client->line(options.cacheDirectory);
    writeRun(options, summary, check, results, *client, report);

    print(stdout, report);
    QStringList withoutVerdict;
    for (const ItemResult &result : results)
        if (result.judgeReason == MathJudge::noVerdictReason)
            withoutVerdict.append(result.id);
    // Not a rejection: the judge said nothing about these items, so they count apart.
    if (!withoutVerdict.isEmpty())
        print(stderr,
              QStringLiteral("parlo-eval: the judge returned no verdict for %1 item(s), "
                             "counted as not correct and not as rejected: %2")
                  .arg(withoutVerdict.size())
                  .arg(withoutVerdict.join(QStringLiteral(", "))));
    if (!check.passed())
        print(stderr,
              QStringLiteral("parlo-eval: the judge failed its check on the control "
                             "pairs; its verdicts are not to be trusted."));
    co_return check.passed() ? 0 : judgeFailedCheck;
}

} // namespace EvalRun
