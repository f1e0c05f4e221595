/*
 * Holds the figures of one evaluation run as plain values that can be compared and stored as JSON.
 * The static make functions fill them from raw results, and report turns a finished summary into
 * text. Counts and the fractions derived from them are separate fields, so changing a count by
 * hand does not update its fraction.
 */
#pragma once

#include "Eval/JudgeCheck.h"
#include "Eval/MathJudge.h"
#include "Eval/Scoring.h"
#include "Support/Json.h"

#include <QList>
#include <QString>
#include <optional>

// Count, nearest-rank median and 95th percentile, and mean of durations in seconds.
struct LatencyStats
{
    qint64 count = 0;
    // A measured value, not an interpolated one.
    double p50 = 0;
    double p95 = 0;
    double mean = 0;

    // Nothing for an empty list.
    static std::optional<LatencyStats> make(const QList<double> &values);

    bool operator==(const LatencyStats &) const = default;
};

// The scores of one category, with fractions over that category's items alone.
struct CategoryScore
{
    QString category {};
    qint64 items = 0;
    qint64 strictCorrect = 0;
    qint64 correct = 0;
    // From 0 to 1; the report multiplies by 100.
    double strictAccuracy = 0;
    double accuracy = 0;

    bool operator==(const CategoryScore &) const = default;
};

// The item results of one run condensed into counts, fractions and latencies.
struct EvalSummary
{
    QString set {};
    QString input {};
    QString model {};
    // Empty when the run had no judge.
    std::optional<QString> judgeModel {};
    QString promptFingerprint {};
    std::optional<QString> judgeFingerprint {};
    qint64 items = 0;
    qint64 strictCorrect = 0;
    // Correct items beyond the strictly correct ones.
    qint64 judgeAccepts = 0;
    qint64 correct = 0;
    double strictAccuracy = 0;
    double accuracy = 0;
    qint64 validItems = 0;
    double validity = 0;
    qint64 firstPassValid = 0;
    qint64 repaired = 0;
    qint64 fellBack = 0;
    // Items with a recorded answer on whether they stayed prose.
    qint64 plainProseItems = 0;
    qint64 plainProseLeftAsProse = 0;
    QList<CategoryScore> perCategory {};
    std::optional<JudgeCheck> judgeCheck {};
    std::optional<LatencyStats> formatterLatency {};
    // Covers only results that carry an attempt time.
    std::optional<LatencyStats> formatterAttemptLatency {};

    static EvalSummary make(QString set, QString input, QString model, const MathJudge *judge,
                            QString promptFingerprint, const QList<ItemResult> &results,
                            std::optional<JudgeCheck> judgeCheck);

    QString report() const;

    bool operator==(const EvalSummary &) const = default;
};

void to_json(Json &j, const LatencyStats &stats);
void from_json(const Json &j, LatencyStats &stats);
void to_json(Json &j, const CategoryScore &score);
void from_json(const Json &j, CategoryScore &score);
void to_json(Json &j, const EvalSummary &summary);
void from_json(const Json &j, EvalSummary &summary);
