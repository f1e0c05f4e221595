#include "BenchmarkSummary.h"

#include "Eval/EvalFormat.h"

#include <cmath>

const QString BenchmarkSummary::speechLibrary = QStringLiteral("WhisperRuntime");

namespace {

qint64 countOf(double fraction, qint64 items)
{
    const double product = std::round(fraction * double(items)); // halves away from zero
    if (!std::isfinite(product) || product < -0x1p63 || product >= 0x1p63)
        return 0;
    return qint64(product);
}

template<typename T> void putOptional(Json &j, const char *key, const std::optional<T> &value)
{
    if (value)
        j[key] = *value;
}

} // namespace

BenchmarkSummary::SetScore BenchmarkSummary::SetScore::from(const EvalSummary &s)
{
    return SetScore {
        s.items,    s.accuracy,        s.strictAccuracy,        s.correct,          s.strictCorrect,
        s.validity, s.plainProseItems, s.plainProseLeftAsProse, s.promptFingerprint};
}

BenchmarkSummary::SetScore BenchmarkSummary::SetScore::from(qint64 items, double accuracy,
                                                            double strictAccuracy, double validity,
                                                            qint64 plainProseItems,
                                                            qint64 plainProseLeftAsProse,
                                                            QString promptFingerprint)
{
    return SetScore {items,
                     accuracy,
                     strictAccuracy,
                     countOf(accuracy, items),
                     countOf(strictAccuracy, items),
                     validity,
                     plainProseItems,
                     plainProseLeftAsProse,
                     std::move(promptFingerprint)};
}

QString BenchmarkSummary::readmeTable() const
{
    using EvalFormat::percent;
    const auto row = [](const char *label, const SetScore &s) {
        return QStringLiteral("| ") + QLatin1String(label) + QStringLiteral(" | ")
            + QString::number(s.items) + QStringLiteral(" | ") + percent(s.accuracy)
            + QStringLiteral(" | ") + percent(s.strictAccuracy) + QStringLiteral(" | ")
            + percent(s.validity) + QStringLiteral(" |");
    };
    QStringList lines {
        QStringLiteral("| Set | Items | Accuracy (strict + judge) | Strict match | Valid LaTeX |"),
        QStringLiteral("| --- | --- | --- | --- | --- |"),
        row("Dev, text input", dev),
    };
    if (heldout)
        lines.append(row("Held out, text input", *heldout));
    if (audio)
        lines.append(row("Audio, end to end (synthetic voices)", audio->score));
    lines.append(QString());
    lines.append(QStringLiteral("Plain prose left as prose (dev + held out): ")
                 + percent(plainProseCombined) + QStringLiteral(". Formatter: `") + formatterModel
                 + QStringLiteral("`. Judge: `") + judgeModel + QStringLiteral("`. Speech: ")
                 + speechLibrary + QStringLiteral(" `") + whisperModel + QStringLiteral("`."));
    return lines.join(QLatin1Char('\n'));
}

void to_json(Json &j, const BenchmarkSummary::SetScore &s)
{
    j = Json::object({{"items", s.items},
                      {"accuracy", s.accuracy},
                      {"strictAccuracy", s.strictAccuracy},
                      {"correct", s.correct},
                      {"strictCorrect", s.strictCorrect},
                      {"validity", s.validity},
                      {"plainProseItems", s.plainProseItems},
                      {"plainProseLeftAsProse", s.plainProseLeftAsProse},
                      {"promptFingerprint", s.promptFingerprint}});
}

void from_json(const Json &j, BenchmarkSummary::SetScore &s)
{
    using namespace JsonCoding;
    requireObject(j, "SetScore");
    s = BenchmarkSummary::SetScore {required<qint64>(j, "items"),
                                    required<double>(j, "accuracy"),
                                    required<double>(j, "strictAccuracy"),
                                    required<qint64>(j, "correct"),
                                    required<qint64>(j, "strictCorrect"),
                                    required<double>(j, "validity"),
                                    required<qint64>(j, "plainProseItems"),
                                    required<qint64>(j, "plainProseLeftAsProse"),
                                    required<QString>(j, "promptFingerprint")};
}

void to_json(Json &j, const BenchmarkSummary::AudioScore &a)
{
    j = Json::object({{"vocabularyPrompt", a.vocabularyPrompt},
                      {"whisperModel", a.whisperModel},
                      {"score", a.score},
                      {"meanTranscriptWordError", a.meanTranscriptWordError}});
    putOptional(j, "transcriptLatency", a.transcriptLatency);
    putOptional(j, "pipelineLatency", a.pipelineLatency);
}

void from_json(const Json &j, BenchmarkSummary::AudioScore &a)
{
    using namespace JsonCoding;
    requireObject(j, "AudioScore");
    a = BenchmarkSummary::AudioScore {required<bool>(j, "vocabularyPrompt"),
                                      required<QString>(j, "whisperModel"),
                                      required<BenchmarkSummary::SetScore>(j, "score"),
                                      required<double>(j, "meanTranscriptWordError"),
                                      optional<LatencyStats>(j, "transcriptLatency"),
                                      optional<LatencyStats>(j, "pipelineLatency")};
}

void to_json(Json &j, const BenchmarkSummary::Comparison &c)
{
    j = Json::object({{"items", c.items},
                      {"defaultModel", c.defaultModel},
                      {"comparisonModel", c.comparisonModel},
                      {"defaultAccuracy", c.defaultAccuracy},
                      {"comparisonAccuracy", c.comparisonAccuracy},
                      {"defaultStrictAccuracy", c.defaultStrictAccuracy},
                      {"comparisonStrictAccuracy", c.comparisonStrictAccuracy}});
    putOptional(j, "defaultLatency", c.defaultLatency);
    putOptional(j, "comparisonLatency", c.comparisonLatency);
}

void from_json(const Json &j, BenchmarkSummary::Comparison &c)
{
    using namespace JsonCoding;
    requireObject(j, "Comparison");
    c = BenchmarkSummary::Comparison {required<qint64>(j, "items"),
                                      required<QString>(j, "defaultModel"),
                                      required<QString>(j, "comparisonModel"),
                                      required<double>(j, "defaultAccuracy"),
                                      required<double>(j, "comparisonAccuracy"),
                                      required<double>(j, "defaultStrictAccuracy"),
                                      required<double>(j, "comparisonStrictAccuracy"),
                                      optional<LatencyStats>(j, "defaultLatency"),
                                      optional<LatencyStats>(j, "comparisonLatency")};
}

void to_json(Json &j, const BenchmarkSummary &s)
{
    j = Json::object({{"formatterModel", s.formatterModel},
                      {"judgeModel", s.judgeModel},
                      {"whisperModel", s.whisperModel},
                      {"dev", s.dev},
                      {"heldoutRunsUsed", s.heldoutRunsUsed},
                      {"plainProseCombined", s.plainProseCombined},
                      {"judgeKnownWrongRejected", s.judgeKnownWrongRejected},
                      {"judgeKnownWrong", s.judgeKnownWrong}});
    putOptional(j, "heldout", s.heldout);
    putOptional(j, "audio", s.audio);
    putOptional(j, "audioWithoutVocabulary", s.audioWithoutVocabulary);
    putOptional(j, "formatterLatency", s.formatterLatency);
    putOptional(j, "comparison", s.comparison);
}

void from_json(const Json &j, BenchmarkSummary &summary)
{
    using namespace JsonCoding;
    requireObject(j, "BenchmarkSummary");
    BenchmarkSummary s;
    s.formatterModel = required<QString>(j, "formatterModel");
    s.judgeModel = required<QString>(j, "judgeModel");
    s.whisperModel = required<QString>(j, "whisperModel");
    s.dev = required<BenchmarkSummary::SetScore>(j, "dev");
    s.heldout = optional<BenchmarkSummary::SetScore>(j, "heldout");
    s.heldoutRunsUsed = required<qint64>(j, "heldoutRunsUsed");
    s.audio = optional<BenchmarkSummary::AudioScore>(j, "audio");
    s.audioWithoutVocabulary = optional<BenchmarkSummary::AudioScore>(j, "audioWithoutVocabulary");
    s.plainProseCombined = required<double>(j, "plainProseCombined");
    s.formatterLatency = optional<LatencyStats>(j, "formatterLatency");
    s.comparison = optional<BenchmarkSummary::Comparison>(j, "comparison");
    s.judgeKnownWrongRejected = required<qint64>(j, "judgeKnownWrongRejected");
    s.judgeKnownWrong = required<qint64>(j, "judgeKnownWrong");
    summary = std::move(s);
}
