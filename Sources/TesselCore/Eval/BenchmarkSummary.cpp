/*
 * Builds set scores, renders a benchmark as Markdown and maps the record to JSON. A score comes
 * either from an evaluation summary, whose counts are copied, or from bare fractions, whose counts
 * are worked back through countOf. readmeTable prints the stored figures and recomputes none of
 * them.
 */
#include "BenchmarkSummary.h"

#include "Eval/EvalFormat.h"
#include "Support/JsonFields.h"

#include <cmath>

const QString BenchmarkSummary::speechLibrary = QStringLiteral("WhisperRuntime");

namespace {

qint64 countOf(double fraction, qint64 items)
{
    // Rounding recovers the whole count from a shortened fraction: 0.9333 × 15 = 13.9995 gives 14,
    // where truncation would give 13.
    const double product = std::round(fraction * double(items)); // halves away from zero
    // Checked before the cast, because converting a double outside the range of qint64 is
    // undefined behaviour. The upper bound is excluded since 2^63 is one more than the largest
    // qint64, while -2^63 still fits.
    if (!std::isfinite(product) || product < -0x1p63 || product >= 0x1p63)
        return 0;
    return qint64(product);
}

} // namespace

BenchmarkSummary::SetScore BenchmarkSummary::SetScore::from(const EvalSummary &s)
{
    // Filled by position in the order SetScore declares its fields. Neighbours often share a type,
    // so a swapped pair would still compile.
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
    // An absent set loses its row altogether instead of showing zeros. The audio run without
    // vocabulary and the model comparison have no row even when present.
    if (heldout)
        lines.append(row("Held out, text input", *heldout));
    if (audio)
        lines.append(row("Audio, end to end (synthetic voices)", audio->score));
    // The empty line ends the Markdown table; without it the next sentence would be read as
    // another row.
    lines.append(QString());
    lines.append(QStringLiteral("Plain prose left as prose (dev + held out): ")
                 + percent(plainProseCombined) + QStringLiteral(". Formatter: `") + formatterModel
                 + QStringLiteral("`. Judge: `") + judgeModel + QStringLiteral("`. Speech: ")
                 + speechLibrary + QStringLiteral(" `") + whisperModel + QStringLiteral("`."));
    return lines.join(QLatin1Char('\n'));
}

// The field names serve as JSON keys, so renaming a field also changes the stored format.
TESSEL_JSON_FIELDS(BenchmarkSummary::SetScore, items, accuracy, strictAccuracy, correct,
                   strictCorrect, validity, plainProseItems, plainProseLeftAsProse,
                   promptFingerprint)
TESSEL_JSON_FIELDS(BenchmarkSummary::AudioScore, vocabularyPrompt, whisperModel, score,
                   meanTranscriptWordError, transcriptLatency, pipelineLatency)
TESSEL_JSON_FIELDS(BenchmarkSummary::Comparison, items, defaultModel, comparisonModel,
                   defaultAccuracy, comparisonAccuracy, defaultStrictAccuracy,
                   comparisonStrictAccuracy, defaultLatency, comparisonLatency)
TESSEL_JSON_FIELDS(BenchmarkSummary, formatterModel, judgeModel, whisperModel, dev, heldout,
                   heldoutRunsUsed, audio, audioWithoutVocabulary, plainProseCombined,
                   formatterLatency, comparison, judgeKnownWrongRejected, judgeKnownWrong)
