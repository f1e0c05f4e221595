/*
 * Asks a language model whether pairs of reference and candidate mean the same, and measures the
 * model on control pairs with known answers. run mixes the controls with the real pairs, shuffles
 * them in a repeatable way and sends them in batches through answers, which builds the prompt and
 * matches the reply to pairs by position. The verdicts are then gathered by id and split again
 * into control tallies and results. judgeBatch is the shorter path: one request, no shuffling and
 * no controls.
 */
#include "MathJudge.h"

#include "Eval/EvalFields.h"
#include "Formatting/LLMFormatter.h"
#include "Support/Hashing.h"
#include "Support/JsonFields.h"
#include "Support/Logging.h"
#include "Support/Text.h"

#include <QSet>
#include <algorithm>
#include <charconv>

namespace {

// Ascending by the Unicode scalars of the NFC forms, a proper prefix first.
bool idLess(const QString &a, const QString &b)
{
    // Comparing code points differs from comparing UTF-16 units: U+1F600 sorts after U+FF21 here,
    // although its first unit, D83D, is the smaller. Ids that differ only in normalization compare
    // as equal.
    const QList<char32_t> x = Text::codePoints(a.normalized(QString::NormalizationForm_C));
    const QList<char32_t> y = Text::codePoints(b.normalized(QString::NormalizationForm_C));
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

std::uint64_t seedOf(const QString &joinedIds)
{
    // Sixteen hex digits are 64 bits, so they fill the seed exactly and cannot overflow it.
    const QByteArray hex = Hashing::sha256(joinedIds).left(16).toLatin1();
    std::uint64_t seed = 0;
    const auto [end, error] = std::from_chars(hex.constBegin(), hex.constEnd(), seed, 16);
    if (hex.isEmpty() || error != std::errc() || end != hex.constEnd())
        return 1;
    return seed;
}

} // namespace

QString MathJudgeError::description() const
{
    switch (m_kind) {
    case Kind::invalidBatchSize:
        return QStringLiteral("The judge's batch size must be at least 1 (got %1).").arg(m_detail);
    case Kind::duplicatePairId:
        return QStringLiteral("Two judge pairs share the id “%1”.").arg(m_detail);
    }
    return {};
}

// The property names must match the keys that answers reads. The text also goes into the
// fingerprint, so any edit here changes that.
const QString MathJudge::responseSchemaJSON = QStringLiteral(
    R"({"type":"object","properties":{"verdicts":{"type":"array","items":{"type":"object","properties":{"index":{"type":"integer"},"reason":{"type":"string"},"same":{"type":"boolean"}},"required":["index","reason","same"]}}},"required":["verdicts"]})");

const QString MathJudge::noVerdictReason = QStringLiteral("No verdict returned");

MathJudge::MathJudge(std::shared_ptr<LLMClient> client, QString model, qint64 batchSize)
    : m_client(std::move(client)), m_model(std::move(model)), m_batchSize(batchSize)
{
    // A size of 0 would keep the batch loop in run from ever advancing.
    if (batchSize < 1)
        throw MathJudgeError(MathJudgeError::Kind::invalidBatchSize, QString::number(batchSize));
    m_systemPrompt = EvalFile::readText(QStringLiteral(":/TesselCore/prompt/judge_system.md"));
}

QString MathJudge::fingerprint() const
{
    // Marks where one part ends and the next begins, so that the model name and the prompt do not
    // simply run together in the hashed text.
    static const QString separator = QStringLiteral("\n--\n");
    return Hashing::sha256(m_model + separator + m_systemPrompt + separator + responseSchemaJSON
                           + separator + QStringLiteral("batch-") + QString::number(m_batchSize));
}

QList<MathJudge::Pair> MathJudge::loadPairs(const QString &path)
{
    return EvalFields::readLines<Pair>(path);
}

QList<MathJudge::Pair> MathJudge::shuffled(QList<Pair> pairs)
{
    // Sorting first makes the result depend on the ids and not on the order of the input: "b", "a"
    // and "a", "b" both give the seed text "a|b" and so the same shuffle. The stable sort keeps
    // input order for ids that compare as equal.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair &a, const Pair &b) { return idLess(a.id, b.id); });
    if (pairs.size() < 2)
        return pairs;
    QStringList ids;
    for (const Pair &pair : pairs)
        ids.append(pair.id);
    SplitMix64 generator(seedOf(ids.join(QLatin1Char('|'))));
    shuffle(pairs, generator);
    return pairs;
}

QString MathJudge::requestText(const QList<Pair> &batch)
{
    QStringList blocks;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const Pair &pair = batch[i];
        // Numbers start at 1 in each batch and are the only link between an answer and its pair;
        // the id is not sent.
        blocks.append(QStringLiteral("[") + QString::number(i + 1) + QStringLiteral("] Mode: ")
                      + rawValue(pair.mode) + QStringLiteral("\nReference: ") + pair.reference
                      + QStringLiteral("\nCandidate: ") + pair.candidate);
    }
    return QStringLiteral("Judge each of these ") + QString::number(batch.size())
        + QStringLiteral(" pairs independently.\n\n") + blocks.join(QStringLiteral("\n\n"));
}

QCoro::Task<QList<std::optional<MathJudge::Verdict>>> MathJudge::answers(QList<Pair> batch,
                                                                         CancelToken cancel) const
{
    LLMRequest request;
    request.model = m_model;
    request.systemPrompt = m_systemPrompt;
    request.userText = requestText(batch);
    request.temperature = 0;
    request.maxOutputTokens = 16384;
    request.thinkingLevel = LLMFormatter::generationSettings(m_model).thinkingLevel;
    request.responseSchemaJSON = responseSchemaJSON;
    // This copy keeps the client alive while the coroutine is suspended.
    const std::shared_ptr<LLMClient> client = m_client;
    const LLMResponse response = co_await client->complete(request, cancel);
    // Stands outside the try block, as does the request itself, so an error from either reaches
    // the caller instead of passing for an unreadable answer.
    cancel.check();

    // One slot for each pair, empty until a row fills it, so a pair the model skipped can be told
    // from one it rejected.
    QList<std::optional<Verdict>> verdicts(batch.size());
    try {
        const Json output = JsonCoding::decode(response.text.toUtf8());
        JsonCoding::requireObject(output, "Output");
        // All rows are decoded before one is used. A single malformed row therefore discards the
        // whole answer, not just its own pair.
        QList<std::pair<qint64, Verdict>> rows;
        const Json list = JsonCoding::required<Json>(output, "verdicts");
        if (!list.is_array())
            throw DecodingError(DecodingError::Kind::typeMismatch,
                                QStringLiteral("\"verdicts\" is not an array."));
        for (const Json &row : list) {
            JsonCoding::requireObject(row, "Row");
            rows.append({JsonCoding::required<qint64>(row, "index"),
                         Verdict {JsonCoding::required<QString>(row, "reason"),
                                  JsonCoding::required<bool>(row, "same")}});
        }
        for (const auto &[index, verdict] : rows) {
            // In a batch of 3, index 3 fills slot 2, while 0 and 4 are ignored. If an index comes
            // twice, the first row wins.
            if (index >= 1 && index <= batch.size() && !verdicts[index - 1])
                verdicts[index - 1] = verdict;
        }
    } catch (const TesselError &) {
        // An unreadable answer counts as no rows at all.
        Logging::warnGivenUp(lcEval(), "The judge's answer is unreadable");
        verdicts = QList<std::optional<Verdict>>(batch.size());
    }
    co_return verdicts;
}

// Returns one verdict for each pair in batch order, with a missing one turned into a rejection
// that carries noVerdictReason. The batch goes out as one request whatever the configured batch
// size.
QCoro::Task<QList<MathJudge::Verdict>> MathJudge::judgeBatch(QList<Pair> batch,
                                                             CancelToken cancel) const
{
    const QList<std::optional<Verdict>> found = co_await answers(std::move(batch), cancel);
    QList<Verdict> verdicts;
    for (const auto &verdict : found)
        verdicts.append(verdict.value_or(Verdict {noVerdictReason, false}));
    co_return verdicts;
}

QCoro::Task<MathJudge::RunResult> MathJudge::run(QList<Pair> pairs, QList<Pair> knownWrong,
                                                 QList<Pair> knownEquivalent,
                                                 CancelToken cancel) const
{
    QList<Pair> all = pairs + knownWrong + knownEquivalent;
    QSet<QString> ids;
    // The ids must be unique across all three lists, since verdicts are looked up by id and one
    // would overwrite another. The check comes before the first request.
    for (const Pair &pair : all) {
        if (ids.contains(pair.id))
            throw MathJudgeError(MathJudgeError::Kind::duplicatePairId, pair.id);
        ids.insert(pair.id);
    }
    all = shuffled(std::move(all));

    QHash<QString, std::optional<Verdict>> map;
    // Batches go out one after another. With 45 pairs and a batch size of 20 the offsets are 0, 20
    // and 40, and the last batch holds 5. An error in one batch ends the run without a partial
    // result.
    for (qsizetype offset = 0; offset < all.size(); offset += m_batchSize) {
        const QList<Pair> batch = all.mid(offset, m_batchSize);
        const QList<std::optional<Verdict>> found = co_await answers(batch, cancel);
        for (qsizetype i = 0; i < batch.size(); ++i)
            map.insert(batch[i].id, found[i]);
    }

    RunResult result;
    JudgeCheck &check = result.check;
    check.knownWrong = knownWrong.size();
    check.knownEquivalent = knownEquivalent.size();
    // Only verdicts count: a control the answer said nothing about is neither rejected nor
    // accepted.
    for (const Pair &pair : knownWrong) {
        const auto verdict = map.value(pair.id);
        if (!verdict)
            ++check.controlsWithoutVerdict;
        else if (verdict->same)
            check.knownWrongAccepted.append(pair.id);
        else
            ++check.knownWrongRejected;
    }
    for (const Pair &pair : knownEquivalent) {
        const auto verdict = map.value(pair.id);
        // A verdict of "not the same" raises no counter here; it shows only as accepted staying
        // below the number of known equivalents.
        if (verdict && verdict->same)
            ++check.knownEquivalentAccepted;
        if (!verdict)
            ++check.controlsWithoutVerdict;
    }
    // Only the real pairs are returned; the controls appear in the tallies alone. A real pair
    // without a verdict counts as not the same, unlike a control, which has its own counter.
    for (const Pair &pair : pairs) {
        if (map.contains(pair.id))
            result.verdicts.insert(pair.id,
                                   map.value(pair.id).value_or(Verdict {noVerdictReason, false}));
    }
    co_return result;
}

void to_json(Json &j, const MathJudge::Pair &pair)
{
    j = Json::object({{"id", pair.id},
                      {"mode", pair.mode},
                      {"reference", pair.reference},
                      {"candidate", pair.candidate}});
    // Left out when unset, which from_json reads back as empty.
    if (pair.why)
        j["why"] = *pair.why;
}

void from_json(const Json &j, MathJudge::Pair &pair)
{
    // Decoded into a copy first, so a bad field leaves the target as it was.
    MathJudge::Pair read;
    read.id = EvalFields::text(j, "id");
    read.mode = EvalFields::mode(j);
    read.reference = EvalFields::text(j, "reference");
    read.candidate = EvalFields::text(j, "candidate");
    read.why = EvalFields::optionalText(j, "why");
    pair = std::move(read);
}

// The stored form of a verdict has no index or id; whoever keeps it must keep the link to its
// pair.
TESSEL_JSON_FIELDS(MathJudge::Verdict, reason, same)
