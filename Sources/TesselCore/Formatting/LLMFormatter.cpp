/*
 * Turns a transcript, or an instruction that edits an earlier output, into a formatted result by
 * asking a language model. A long transcript is cut into pieces that run concurrently, each
 * through the same single-request path, and their results are joined; anything else takes that
 * path once. The path asks, checks the answer on a worker thread, asks once more with the problem
 * spelled out, and then falls back to the plain transcript. Unusable answers therefore end in a
 * result, while failures of the client are thrown, unless another piece succeeded.
 */
#include "LLMFormatter.h"

#include "Formatting/AnswerInterpretation.h"
#include "Formatting/FormatPieces.h"
#include "Formatting/ResultFinishing.h"
#include "Support/AsyncPool.h"
#include "Support/Text.h"

#include <QUuid>
#include <exception>
#include <vector>

LLMFormatter::LLMFormatter(std::shared_ptr<LLMClient> client,
                           std::shared_ptr<const LatexValidator> validator, QString model,
                           FormatterPrompt prompt)
    : client(std::move(client)), validator(std::move(validator)), model(std::move(model)),
      prompt(std::move(prompt))
{ }

LLMFormatter::GenerationSettings LLMFormatter::generationSettings(const QString &model)
{
    // Must come before the plain «flash» test, which a flash-lite model also matches: it would get
    // 4096 tokens instead of 1024.
    if (model.contains(QLatin1String("flash-lite")))
        return {QStringLiteral("minimal"), 1024};
    if (model.contains(QLatin1String("flash")))
        return {QStringLiteral("low"), 4096};
    return {std::nullopt, 1024};
}

void LLMFormatter::warmUp()
{
    if (client)
        client->warmUp();
}

namespace {

// Holds either a result or the failure that took its place, so one failing piece does not end the
// others.
struct PieceOutcome
{
    std::optional<FormatResult> result;
    std::exception_ptr failure;
};

// An exception pointer cannot be read directly, so it is thrown again and caught by type.
// `failure` must not be null.
QString failureDescription(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TesselError &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("The request failed.");
    }
}

} // namespace

QCoro::Task<FormatResult> LLMFormatter::format(FormatRequest request, CancelToken cancel)
{
    const LLMFormatter self = *this; // the pieces run on copies, whatever happens to this one
    std::optional<QStringList> pieces;
    // Edits and equations are sent whole, whatever their length.
    if (!request.editing && request.mode != DictationMode::equation)
        pieces = FormatPieces::pieces(request.transcript, pieceLimit);
    if (!pieces) {
        FormatResult result = co_await formatOne(self, std::move(request), std::move(cancel));
        co_return result;
    }

    // Set before the pieces copy the request, so that all of them carry the same ID.
    if (!request.dictationID)
        request.dictationID = JsonCoding::uuidText(QUuid::createUuid());

    // All pieces start at once; awaiting them in order only gathers them.
    const auto runPiece = [](LLMFormatter formatter, FormatRequest piece,
                             CancelToken token) -> QCoro::Task<PieceOutcome> {
        // Results are named before they are returned: g++ 12 mishandles co_await inside braces.
        try {
            FormatResult result
                = co_await formatOne(std::move(formatter), std::move(piece), std::move(token));
            co_return PieceOutcome {std::move(result), nullptr};
        } catch (...) {
            co_return PieceOutcome {std::nullopt, std::current_exception()};
        }
    };
    std::vector<QCoro::Task<PieceOutcome>> running;
    running.reserve(pieces->size());
    for (const QString &text : *pieces) {
        FormatRequest piece = request;
        piece.transcript = text;
        // `runPiece` captures nothing and takes its arguments by value, so each coroutine's frame
        // owns them while it is suspended.
        running.push_back(runPiece(self, std::move(piece), cancel));
    }
    std::vector<PieceOutcome> outcomes;
    outcomes.reserve(running.size());
    for (auto &task : running) {
        PieceOutcome outcome = co_await task;
        outcomes.push_back(std::move(outcome));
    }

    const bool everyFailed = std::all_of(outcomes.begin(), outcomes.end(),
                                         [](const PieceOutcome &o) { return !o.result; });
    // Nothing is usable, so the caller gets the failure of the first piece in text order,
    // whichever failed first in time.
    if (everyFailed)
        std::rethrow_exception(outcomes.front().failure);
    // The pieces catch Cancelled like any other failure; without this check a cancelled run with
    // one finished piece would return a partly formatted text.
    cancel.check();

    QList<FormatResult> results;
    for (qsizetype i = 0; i < qsizetype(outcomes.size()); ++i) {
        if (outcomes[i].result) {
            results.append(*outcomes[i].result);
            continue;
        }
        // A failed piece keeps its words, unformatted, in its place. With two ok pieces and one
        // such failure, `joined` reports repaired.
        FormatResult fallback;
        fallback.text = (*pieces)[i];
        fallback.segments = {Segment::text((*pieces)[i])};
        fallback.status = FormatResult::Status::fellBack;
        fallback.problem = failureDescription(outcomes[i].failure);
        fallback.resolvedMode = DictationMode::dictate;
        results.append(fallback);
    }
    co_return FormatPieces::joined(results);
}

LLMRequest LLMFormatter::firstRequest(const FormatRequest &request) const
{
    const GenerationSettings settings = generationSettings(model);
    LLMRequest completion;
    completion.model = model;
    completion.systemPrompt = prompt.systemPrompt;
    // For an edit, `transcript` holds the instruction, and neither notes nor corrections are sent.
    completion.userText = request.editing
        ? FormatterPrompt::editMessage(*request.editing, request.transcript, request.mode)
        : FormatterPrompt::userMessage(request.transcript, request.mode, request.notationNotes,
                                       request.corrections);
    completion.temperature = 0;
    completion.maxOutputTokens = settings.maxOutputTokens;
    completion.thinkingLevel = settings.thinkingLevel;
    completion.responseSchemaJSON = FormatterPrompt::responseSchemaJSON;
    if (request.editing)
        completion.purpose = QStringLiteral("command");
    completion.dictation = request.dictationID;
    if (request.isCleanup)
        completion.kind = QStringLiteral("cleanup");
    return completion;
}

namespace {

// Reads an answer off the main thread: every formula in it goes through KaTeX, and a large one
// (a big matrix, deep nesting) takes long enough to stall the interface. One at a time: the
// engine serves one call at once anyway.
QCoro::Task<AnswerInterpretation::Interpretation>
interpretAway(std::shared_ptr<const LatexValidator> validator, QString text, DictationMode mode,
              bool transcriptIsBlank, CancelToken cancel)
{
    // Copies everything it uses, since it runs on the pool's thread.
    const auto read = [validator, text, mode, transcriptIsBlank] {
        AnswerInterpretation::Interpretation reading
            = AnswerInterpretation::interpret(text, mode, *validator);
        // An answer without content is a problem only if something was said; a blank transcript
        // may yield nothing.
        if (!reading.problem && !AnswerInterpretation::hasContent(reading.segments)
            && !transcriptIsBlank)
            reading.problem = AnswerInterpretation::Problem::noContent;
        return reading;
    };
    auto reading = Async::run(Async::pool(QStringLiteral("answer reading"), 1), read, cancel);
    co_return co_await std::move(reading);
}

} // namespace

// `self` is a copy, so the client, validator and prompt last through the suspensions even if the
// formatter is destroyed. A throw from `complete` leaves at once, without a repair or a fallback.
QCoro::Task<FormatResult> LLMFormatter::formatOne(LLMFormatter self, FormatRequest request,
                                                  CancelToken cancel)
{
    const bool blank = Text::trimmed(request.transcript).isEmpty();
    const LLMRequest first = self.firstRequest(request);
    const LLMResponse answer = co_await self.client->complete(first, cancel);
    auto interpreting = interpretAway(self.validator, answer.text, request.mode, blank, cancel);
    const AnswerInterpretation::Interpretation reading = co_await std::move(interpreting);
    if (!reading.problem) {
        FormatResult result = ResultFinishing::finished(reading.segments, request);
        result.status = FormatResult::Status::ok;
        result.llmCalls = 1;
        result.latencySeconds = answer.latencySeconds;
        result.attemptSeconds = answer.attemptSeconds;
        result.anyFromCache = answer.fromCache;
        co_return result;
    }

    // Starts from the first request, so model, schema and settings stay equal, and the rejected
    // answer with its problem is appended to the same user text.
    LLMRequest repair = first;
    repair.purpose = QStringLiteral("repair");
    repair.userText = first.userText + QStringLiteral("\n\nYour previous answer was:\n")
        + answer.text + QStringLiteral("\nIt cannot be used: ") + *reading.problem
        + QStringLiteral("\nReturn corrected JSON for the same transcript, following every rule "
                         "above.");
    const LLMResponse second = co_await self.client->complete(repair, cancel);
    auto reinterpreting = interpretAway(self.validator, second.text, request.mode, blank, cancel);
    const AnswerInterpretation::Interpretation repaired = co_await std::move(reinterpreting);

    FormatResult result;
    if (!repaired.problem) {
        result = ResultFinishing::finished(repaired.segments, request);
        result.status = FormatResult::Status::repaired;
        // The first answer's problem is kept to tell why a repair was needed.
        result.problem = reading.problem;
    } else {
        result.text = Text::trimmed(request.transcript);
        result.segments = {Segment::text(result.text)};
        result.status = FormatResult::Status::fellBack;
        result.problem = repaired.problem;
        // The resolved mode must name a concrete outcome, so plain text under autoDetect counts as
        // dictation.
        result.resolvedMode
            = request.mode == DictationMode::autoDetect ? DictationMode::dictate : request.mode;
    }
    result.llmCalls = 2;
    // The two calls ran one after the other, so their times add up: 1.2 s and 0.8 s give 2.0 s.
    // One unknown attempt time makes that sum unknown.
    result.latencySeconds = answer.latencySeconds + second.latencySeconds;
    result.attemptSeconds = answer.attemptSeconds && second.attemptSeconds
        ? std::optional<double>(*answer.attemptSeconds + *second.attemptSeconds)
        : std::nullopt;
    result.anyFromCache = answer.fromCache || second.fromCache;
    co_return result;
}
