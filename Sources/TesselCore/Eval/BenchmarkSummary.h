/*
 * Holds the figures of a benchmark as nested plain values that are copied, compared and serialised
 * together. The dev score is part of every record, while the held-out, audio and comparison parts
 * are optional, so a part that was not measured differs from one that scored zero. readmeTable
 * renders a selection of the fields; the JSON functions carry the record in full.
 */
#pragma once

#include "Eval/EvalSummary.h"
#include "Support/Json.h"

#include <QString>
#include <optional>

// The record of one benchmark of the dictation chain and its Markdown table.
struct BenchmarkSummary
{
    // Both from functions fill this struct by position, so moving or inserting a field means
    // changing them too.
    struct SetScore
    {
        qint64 items = 0;
        // A fraction, not a percentage: 0.75 with 40 items corresponds to a correct count of 30.
        double accuracy = 0;
        double strictAccuracy = 0;
        // Nothing keeps the counts in step with the fractions after construction; code that
        // changes one must set the other.
        qint64 correct = 0;
        qint64 strictCorrect = 0;
        double validity = 0;
        qint64 plainProseItems = 0;
        qint64 plainProseLeftAsProse = 0;
        QString promptFingerprint {};

        // Copies the summary's counts instead of deriving them by rounding.
        static SetScore from(const EvalSummary &summary);
        // Derives the counts: fraction × items, halves away from zero. A fraction that is not
        // finite, or a count beyond the 64-bit range, gives a count of 0.
        static SetScore from(qint64 items, double accuracy, double strictAccuracy, double validity,
                             qint64 plainProseItems, qint64 plainProseLeftAsProse,
                             QString promptFingerprint);

        // Doubles are compared exactly, without a tolerance, so a NaN makes a score unequal even
        // to itself.
        bool operator==(const SetScore &) const = default;
    };

    struct AudioScore
    {
        bool vocabularyPrompt = false;
        // The table's speech line takes the summary's own whisperModel, not this one.
        QString whisperModel {};
        SetScore score {};
        double meanTranscriptWordError = 0;
        std::optional<LatencyStats> transcriptLatency {};
        std::optional<LatencyStats> pipelineLatency {};

        bool operator==(const AudioScore &) const = default;
    };

    struct Comparison
    {
        qint64 items = 0;
        QString defaultModel {};
        QString comparisonModel {};
        double defaultAccuracy = 0;
        double comparisonAccuracy = 0;
        double defaultStrictAccuracy = 0;
        double comparisonStrictAccuracy = 0;
        std::optional<LatencyStats> defaultLatency {};
        std::optional<LatencyStats> comparisonLatency {};

        bool operator==(const Comparison &) const = default;
    };

    QString formatterModel {};
    QString judgeModel {};
    QString whisperModel {};
    SetScore dev {};
    std::optional<SetScore> heldout {};
    qint64 heldoutRunsUsed = 0;
    std::optional<AudioScore> audio {};
    std::optional<AudioScore> audioWithoutVocabulary {};
    // Printed as stored and not derived from the two sets, so whoever fills the record must set
    // it.
    double plainProseCombined = 0;
    std::optional<LatencyStats> formatterLatency {};
    std::optional<Comparison> comparison {};
    qint64 judgeKnownWrongRejected = 0;
    qint64 judgeKnownWrong = 0;

    // The name of the library that runs the Whisper models here.
    static const QString speechLibrary;

    QString readmeTable() const;

    bool operator==(const BenchmarkSummary &) const = default;
};

// Each nested struct has its own pair, because converting the summary also converts the members of
// these types.
void to_json(Json &j, const BenchmarkSummary::SetScore &score);
void from_json(const Json &j, BenchmarkSummary::SetScore &score);
void to_json(Json &j, const BenchmarkSummary::AudioScore &score);
void from_json(const Json &j, BenchmarkSummary::AudioScore &score);
void to_json(Json &j, const BenchmarkSummary::Comparison &comparison);
void from_json(const Json &j, BenchmarkSummary::Comparison &comparison);
void to_json(Json &j, const BenchmarkSummary &summary);
void from_json(const Json &j, BenchmarkSummary &summary);
