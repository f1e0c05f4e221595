#pragma once

#include "DictationMode.h"
#include "Eval/JudgeCheck.h"
#include "LLM/LLMClient.h"
#include "Support/Error.h"
#include "Support/Json.h"
#include "Support/SeededGenerator.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

// The judge's shuffle generator: the project's SplitMix64, started at a given state.
struct SplitMix64 : SeededGenerator
{
    explicit SplitMix64(std::uint64_t seed) : SeededGenerator(QString()) { state = seed; }
};

class MathJudgeError : public TesselError
{
public:
    enum class Kind { invalidBatchSize, duplicatePairId };

    MathJudgeError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) { }
    Kind kind() const { return m_kind; }
    const QString &detail() const { return m_detail; }
    QString description() const override;

private:
    Kind m_kind;
    QString m_detail;
};

// Asks a language model whether candidate mathematics means the same as the gold, in numbered
// batches and in an order fixed by the pairs' ids, with control pairs that test the judge.
class MathJudge
{
public:
    struct Pair
    {
        QString id {};
        DictationMode mode = DictationMode::dictate;
        QString reference {};
        QString candidate {};
        std::optional<QString> why {}; // never sent to the model
    };

    struct Verdict
    {
        QString reason {};
        bool same = false;
        bool operator==(const Verdict &) const = default;
    };

    struct RunResult
    {
        QHash<QString, Verdict> verdicts; // for the pairs to judge only
        JudgeCheck check;
    };

    static const QString responseSchemaJSON;
    static const QString noVerdictReason; // "No verdict returned"

    // Reads the prompt resource "prompt/judge_system.md". Throws EvalFileError when it is missing
    // or unreadable, MathJudgeError for a batch size below 1. Sends nothing.
    MathJudge(std::shared_ptr<LLMClient> client, QString model, qint64 batchSize);

    const std::shared_ptr<LLMClient> &client() const { return m_client; }
    const QString &model() const { return m_model; }
    const QString &systemPrompt() const { return m_systemPrompt; }
    qint64 batchSize() const { return m_batchSize; }

    // SHA-256 of model, prompt, schema and batch size; the client does not enter it.
    QString fingerprint() const;

    // The pairs of a JSON Lines file in file order. Throws EvalFileError, or GoldError at the
    // first line that is not a pair.
    static QList<Pair> loadPairs(const QString &path);
    // The pairs in judging order, which depends only on their ids.
    static QList<Pair> shuffled(QList<Pair> pairs);

    // Judges the pairs and the controls, batch after batch. Fails with MathJudgeError when two
    // pairs share an id, and with the first failing batch's error.
    QCoro::Task<RunResult> run(QList<Pair> pairs, QList<Pair> knownWrong,
                               QList<Pair> knownEquivalent, CancelToken cancel = {}) const;
    // One verdict per pair, in batch order; a pair the answer leaves out gets noVerdictReason.
    QCoro::Task<QList<Verdict>> judgeBatch(QList<Pair> batch, CancelToken cancel = {}) const;

    // The request text of one batch.
    static QString requestText(const QList<Pair> &batch);

private:
    // Per position, the answer's verdict, or nothing when it gave none.
    QCoro::Task<QList<std::optional<Verdict>>> answers(QList<Pair> batch, CancelToken cancel) const;

    std::shared_ptr<LLMClient> m_client;
    QString m_model;
    QString m_systemPrompt;
    qint64 m_batchSize;
};

void to_json(Json &j, const MathJudge::Pair &pair);
void from_json(const Json &j, MathJudge::Pair &pair);
void to_json(Json &j, const MathJudge::Verdict &verdict);
void from_json(const Json &j, MathJudge::Verdict &verdict);
