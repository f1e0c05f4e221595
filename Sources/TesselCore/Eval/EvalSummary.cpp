/*
 * Condenses the item results of a run into an EvalSummary and prints it as a text report.
 * EvalSummary::make counts in one pass over the results, derives the fractions from those counts,
 * then goes over the results again for each known category and hands the collected durations to
 * LatencyStats::make. The report computes no statistics of its own; it formats the stored fields
 * and leaves out lines whose data is absent. The field lists at the end tie the same structs to
 * JSON.
 */
#include "EvalSummary.h"

#include "Eval/EvalFormat.h"
#include "Eval/Gold.h"
#include "Support/JsonFields.h"

#include <algorithm>
#include <cmath>

std::optional<LatencyStats> LatencyStats::make(const QList<double> &values)
{
    if (values.isEmpty())
        return std::nullopt;
    LatencyStats stats;
    stats.count = values.size();
    QList<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank without interpolation, so the result is one of the measured values. With 10
    // values p50 takes rank ceil(5) = 5, index 4, and p95 takes rank ceil(9.5) = 10, index 9. With
    // 4 values p50 is the second smallest, not the average of the middle two.
    const auto percentile = [&](double p) {
        const double k = std::ceil(p * double(stats.count));
        // Ranks start at 1 and indexes at 0; the clamp keeps the index inside the list at both
        // ends.
        const double position = std::clamp(k - 1, 0.0, double(stats.count - 1));
        return sorted[qsizetype(position)];
    };
    stats.p50 = percentile(0.5);
    stats.p95 = percentile(0.95);
    double sum = 0;
    for (const double v : values)
        sum += v;
    stats.mean = sum / double(stats.count);
    return stats;
}

EvalSummary EvalSummary::make(QString set, QString input, QString model, const MathJudge *judge,
                              QString promptFingerprint, const QList<ItemResult> &results,
                              std::optional<JudgeCheck> judgeCheck)
{
    EvalSummary s;
    s.set = std::move(set);
    s.input = std::move(input);
    s.model = std::move(model);
    // Without a judge both optional judge fields stay empty, which keeps such a run distinct from
    // one with a judge.
    if (judge) {
        s.judgeModel = judge->model();
        s.judgeFingerprint = judge->fingerprint();
    }
    s.promptFingerprint = std::move(promptFingerprint);
    s.judgeCheck = std::move(judgeCheck);
    s.items = results.size();
    QList<double> latencies;
    QList<double> attempts;
    for (const ItemResult &r : results) {
        s.strictCorrect += r.correctStrict;
        s.correct += r.correct;
        // Validity comes from its own flag and not from the status counted below, so the two can
        // differ.
        s.validItems += r.valid;
        s.firstPassValid += r.status == FormatResult::Status::ok;
        s.repaired += r.status == FormatResult::Status::repaired;
        s.fellBack += r.status == FormatResult::Status::fellBack;
        // Counts the items for which the question was asked at all; the next line counts those
        // answered with true. An empty value adds to neither.
        s.plainProseItems += r.leftAsProse.has_value();
        s.plainProseLeftAsProse += r.leftAsProse == true;
        latencies.append(r.latencySeconds);
        // Results without an attempt time are skipped rather than entered as 0, so this list can
        // be shorter than the one for total latency.
        if (r.attemptSeconds)
            attempts.append(*r.attemptSeconds);
    }
    // A run with no items gives 0 instead of a division by zero.
    const auto fraction
        = [](qint64 part, qint64 whole) { return whole == 0 ? 0.0 : double(part) / double(whole); };
    s.strictAccuracy = fraction(s.strictCorrect, s.items);
    s.accuracy = fraction(s.correct, s.items);
    s.validity = fraction(s.validItems, s.items);
    // Holds as the judge's share only while each strictly correct item is also counted as correct.
    // With 9 correct and 7 strictly correct, the judge added 2.
    s.judgeAccepts = s.correct - s.strictCorrect;
    // Rows follow the fixed category order, not the order of the results. An item with a category
    // outside that list counts in the totals above but appears in no row.
    for (const QString &category : GoldItem::categories()) {
        CategoryScore score;
        score.category = category;
        for (const ItemResult &r : results) {
            if (r.category != category)
                continue;
            ++score.items;
            score.strictCorrect += r.correctStrict;
            score.correct += r.correct;
        }
        // Categories the run did not touch get no row, so a partial set does not show rows of 0%.
        if (score.items == 0)
            continue;
        score.strictAccuracy = fraction(score.strictCorrect, score.items);
        score.accuracy = fraction(score.correct, score.items);
        s.perCategory.append(score);
    }
    // Either value is empty when its list is, and the report then drops that line.
    s.formatterLatency = LatencyStats::make(latencies);
    s.formatterAttemptLatency = LatencyStats::make(attempts);
    return s;
}

QString EvalSummary::report() const
{
    using EvalFormat::fixed;
    const auto n = [](qint64 v) { return QString::number(v); };
    QStringList lines;
    // Twelve characters of the fingerprint are enough for the heading; the field itself keeps the
    // full value.
    lines.append(QStringLiteral("set=") + set + QStringLiteral(" input=") + input
                 + QStringLiteral(" model=") + model + QStringLiteral(" prompt=")
                 + promptFingerprint.left(12));
    lines.append(QStringLiteral("accuracy ") + fixed(accuracy * 100, 1) + QStringLiteral("% (")
                 + n(correct) + QLatin1Char('/') + n(items) + QStringLiteral(")   strict ")
                 + fixed(strictAccuracy * 100, 1) + QStringLiteral("% (") + n(strictCorrect)
                 + QStringLiteral(")   judge accepts ") + n(judgeAccepts));
    lines.append(QStringLiteral("validity ") + fixed(validity * 100, 1) + QStringLiteral("% (")
                 + n(validItems) + QLatin1Char('/') + n(items)
                 + QStringLiteral(")   first pass valid ") + n(firstPassValid)
                 + QStringLiteral("   repaired ") + n(repaired) + QStringLiteral("   fell back ")
                 + n(fellBack));
    if (plainProseItems > 0)
        lines.append(QStringLiteral("plain prose left as prose ") + n(plainProseLeftAsProse)
                     + QLatin1Char('/') + n(plainProseItems));
    if (judgeCheck) {
        QString line = QStringLiteral("judge known wrong rejected ")
            + n(judgeCheck->knownWrongRejected) + QLatin1Char('/') + n(judgeCheck->knownWrong);
        // Wrongly accepted controls are listed by id, so the pairs at fault can be looked up.
        if (!judgeCheck->knownWrongAccepted.isEmpty())
            line += QStringLiteral(" ACCEPTED: ")
                + judgeCheck->knownWrongAccepted.join(QStringLiteral(", "));
        line += QStringLiteral("   known equivalent accepted ")
            + n(judgeCheck->knownEquivalentAccepted) + QLatin1Char('/')
            + n(judgeCheck->knownEquivalent);
        if (judgeCheck->controlsWithoutVerdict > 0)
            line += QStringLiteral("   controls without verdict ")
                + n(judgeCheck->controlsWithoutVerdict);
        lines.append(line);
    }
    // The n shown belongs to the list behind the line, so the two latency lines may show different
    // counts. The mean is stored but not printed.
    const auto latencyLine = [&](const char *what, const LatencyStats &stats) {
        return QStringLiteral("formatter latency, ") + QLatin1String(what)
            + QStringLiteral(": p50 ") + fixed(stats.p50, 2) + QStringLiteral("s p95 ")
            + fixed(stats.p95, 2) + QStringLiteral("s (n=") + n(stats.count) + QLatin1Char(')');
    };
    if (formatterAttemptLatency)
        lines.append(latencyLine("successful attempts", *formatterAttemptLatency));
    if (formatterLatency)
        lines.append(latencyLine("with rate limit waits", *formatterLatency));
    // The longest category name has 32 characters and fits the 34 columns; width 5 just holds
    // "100.0", so the columns line up.
    for (const CategoryScore &score : perCategory)
        lines.append(QStringLiteral("  ") + score.category.leftJustified(34, QLatin1Char(' '))
                     + QLatin1Char(' ') + fixed(score.accuracy * 100, 1, 5)
                     + QStringLiteral("%  strict ") + fixed(score.strictAccuracy * 100, 1, 5)
                     + QStringLiteral("%  (") + n(score.correct) + QLatin1Char('/') + n(score.items)
                     + QLatin1Char(')'));
    return lines.join(QLatin1Char('\n'));
}

// These lists name the members by hand, so a field added to one of the structs must be added here
// too.
TESSEL_JSON_FIELDS(LatencyStats, count, p50, p95, mean)
TESSEL_JSON_FIELDS(CategoryScore, category, items, strictCorrect, correct, strictAccuracy, accuracy)
TESSEL_JSON_FIELDS(EvalSummary, set, input, model, judgeModel, promptFingerprint, judgeFingerprint,
                   items, strictCorrect, judgeAccepts, correct, strictAccuracy, accuracy,
                   validItems, validity, firstPassValid, repaired, fellBack, plainProseItems,
                   plainProseLeftAsProse, perCategory, judgeCheck, formatterLatency,
                   formatterAttemptLatency)
