/*
 * Turns a growing recording into text while it is still being made. Each `consider` looks at the
 * samples past `committed` and either cuts a piece there or tries the eager step; the recognition
 * is prepared under the lock and started after it. `finish` copies the shared state under the
 * lock, then awaits the eager tail, the pieces in order and whatever tail is left. `committed` and
 * the ranges are sample indices, so every call must pass the same recording, only longer.
 * Background tasks report through futures, and failures travel there too until `finish` decides
 * what to retry.
 */
#include "IncrementalTranscription.h"

#include "Speech/AudioFormat.h"
#include "Speech/RecognitionLane.h"
#include "Speech/TranscriberError.h"
#include "Support/Logging.h"
#include "Support/Text.h"

#include <QFuture>
#include <QPromise>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

constexpr std::size_t frame = AudioFormat::frameLength;
// A tail shorter than this gets no eager transcript.
constexpr std::size_t shortestEagerTail = 4800; // 0.3 s
// At 20 ms a frame, six frames are 0.12 s of sound; fewer count as noise rather than speech.
constexpr int fewestLoudFrames = 6;
// Keeps digital silence silent: with all energies at 0 the computed threshold would be 0, and no
// frame lies below that.
constexpr float lowestSilenceThreshold = 0.004f;

// A transcription running in the background whose outcome is read later.
struct Recognition
{
    // Derived from the state's `cancelAll`, so it can stop this recognition alone or go down with
    // the rest.
    CancelSource source;
    QFuture<QString> result;
};

// Half-open sample indices [start, end). Each piece starts where the one before it ends, the first
// at 0.
struct Range
{
    std::size_t start;
    std::size_t end;
};

// The latest eager attempt, kept after its task has ended so that the next `consider` can tell how
// much audio is new. A later cut moves `committed` away from `start`, which makes it stale.
struct Eager
{
    std::size_t start;
    std::size_t end;
    std::shared_ptr<Recognition> task;
};

// Rounds down; zero, negative and not-a-number durations all fail the comparison and give 0.
std::size_t samplesFor(double seconds)
{
    return seconds > 0 ? std::size_t(seconds * AudioFormat::sampleRate) : 0;
}

// Fifty frames of 20 ms make a second, so 0.7 s gives 35 frames and 0.3 s gives 15.
int framesFor(double seconds)
{
    return seconds > 0 ? int(seconds * 50) : 0;
}

int loudFrames(const std::vector<float> &energies, float threshold)
{
    return int(std::count_if(energies.begin(), energies.end(),
                             [threshold](float e) { return e >= threshold; }));
}

// Needs from <= to <= samples.size(), which the callers check. The copy lets a background task own
// its audio while the recording goes on growing.
std::vector<float> slice(const std::vector<float> &samples, std::size_t from, std::size_t to)
{
    return std::vector<float>(samples.begin() + std::ptrdiff_t(from),
                              samples.begin() + std::ptrdiff_t(to));
}

} // namespace

// Shared by the object and a running `finish`. Background tasks hold the transcriber and the lane
// directly, and the eager task has only a weak pointer to this, so none of them keeps it alive.
struct IncrementalTranscription::State
{
    std::shared_ptr<Transcriber> transcriber;
    Tuning tuning;
    std::shared_ptr<RecognitionLane> lane = std::make_shared<RecognitionLane>();
    CancelSource cancelAll;

    mutable std::mutex lock; // guards everything below but lostPieces
    // First sample not yet handed to a piece: 0 at first, then the end of the last range. It only
    // moves forward.
    std::size_t committed = 0;
    // Parallel to `pieceRanges`: both grow together under the lock, so index i means the same
    // piece in each.
    std::vector<std::shared_ptr<Recognition>> pieces;
    std::vector<Range> pieceRanges;
    std::optional<Eager> eager;
    // Allows one eager task at a time. Set when one is prepared and cleared by the task itself,
    // also when it fails.
    bool eagerRunning = false;
    EagerCallback onEagerTranscript;

    // Atomic so that `lostPieces()` can read it without the lock while `finish` is counting.
    std::atomic<int> lostPieces {0};
};

namespace {

// Waits for the recogniser's turn, then transcribes.
QCoro::Task<QString> recognise(std::shared_ptr<Transcriber> transcriber,
                               std::shared_ptr<RecognitionLane> lane, std::vector<float> samples,
                               CancelToken token)
{
    // The turn is a named local so that it lasts until the transcription below is over; a
    // temporary would give up the lane before the work began.
    const RecognitionLane::Turn turn = co_await lane->take(token);
    co_return co_await transcriber->transcribe(std::move(samples), token);
}

// Detached, so all arguments are taken by value and live in the coroutine itself. A failure is
// stored in the future, where `pieceTexts` finds it and tries again.
QCoro::Task<> runPiece(QPromise<QString> promise, std::shared_ptr<Transcriber> transcriber,
                       std::shared_ptr<RecognitionLane> lane, std::vector<float> samples,
                       CancelToken token)
{
    promise.start();
    try {
        promise.addResult(co_await recognise(transcriber, lane, std::move(samples), token));
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
}

QCoro::Task<> runEager(QPromise<QString> promise, std::shared_ptr<Transcriber> transcriber,
                       std::shared_ptr<RecognitionLane> lane, std::vector<float> samples,
                       CancelToken token, bool coversWholeRecording,
                       IncrementalTranscription::EagerCallback callback,
                       std::weak_ptr<IncrementalTranscription::State> owner)
{
    promise.start();
    try {
        const QString text = co_await recognise(transcriber, lane, std::move(samples), token);
        // Runs without the lock, so the callback may call back into the object. If it throws, the
        // eager transcript counts as failed.
        if (coversWholeRecording && !token.isCancelled() && callback)
            callback(text);
        promise.addResult(text);
    } catch (...) {
        promise.setException(std::current_exception());
    }
    // Cleared before the future finishes, on success and failure alike; otherwise no further eager
    // transcript could start.
    if (const auto state = owner.lock()) {
        std::lock_guard guard(state->lock);
        state->eagerRunning = false;
    }
    promise.finish();
}

// A background recognition made under the lock and started once the lock is released, so that
// one that ends at once (a failure before any wait) never meets the lock held.
struct Launch
{
    QPromise<QString> promise;
    std::vector<float> samples;
    CancelToken token;
    bool eager = false;
    bool coversWholeRecording = false;
    IncrementalTranscription::EagerCallback callback;
};

// The caller holds the lock. The future is taken here, before `start` moves the promise into its
// task; both stay tied to the same result.
std::shared_ptr<Recognition> prepare(IncrementalTranscription::State &state, Launch &launch,
                                     std::vector<float> samples)
{
    auto recognition = std::make_shared<Recognition>();
    recognition->source = CancelSource(state.cancelAll.token());
    recognition->result = launch.promise.future();
    launch.samples = std::move(samples);
    launch.token = recognition->source.token();
    return recognition;
}

// The eager step of `consider`; the lock is held.
void eagerStep(IncrementalTranscription::State &state, const std::vector<float> &samples,
               std::optional<Launch> &launch)
{
    const std::size_t end = samples.size();
    const std::size_t committed = state.committed;
    // The test of `end` against `committed` comes before the unsigned subtraction, which would
    // otherwise wrap round. With 96000 samples committed and 100000 recorded, the tail of 4000 is
    // below 4800 and nothing starts.
    if (state.tuning.eagerPauseSeconds <= 0 || state.eagerRunning || end < committed
        || end - committed < shortestEagerTail)
        return;
    const std::vector<float> energies
        = IncrementalTranscription::frameEnergy(samples, committed, end);
    // Taken from the whole tail and used for the new audio too. A stretch of mere background noise
    // measured on its own would get a lower threshold and could pass for speech.
    const float threshold = IncrementalTranscription::silenceThreshold(energies);
    // An eager transcript with another start was made before the last cut and says nothing about
    // this tail.
    if (state.eager && state.eager->start == committed) {
        if (state.eager->end >= end)
            return; // no new audio
        const auto since = IncrementalTranscription::frameEnergy(samples, state.eager->end, end);
        if (loudFrames(since, threshold) < fewestLoudFrames)
            return; // no new speech since that eager transcript
    }
    // Counts silent frames from the back. With the default tuning 15 are needed, and a tail that
    // is silent throughout starts nothing. The negated comparison lets an energy that is not a
    // number end the silence, as it ends a pause in `cutPoint`.
    const auto lastLoud = std::find_if(energies.rbegin(), energies.rend(),
                                       [threshold](float e) { return !(e < threshold); });
    const auto trailingSilent = std::size_t(lastLoud - energies.rbegin());
    if (trailingSilent < std::size_t(framesFor(state.tuning.eagerPauseSeconds))
        || trailingSilent == energies.size())
        return;
    if (loudFrames(energies, threshold) < fewestLoudFrames)
        return;

    launch.emplace();
    launch->eager = true;
    // Once a piece has been cut, the eager text is only the end of the recording and is not passed
    // to the callback.
    launch->coversWholeRecording = committed == 0 && state.pieces.empty();
    launch->callback = state.onEagerTranscript;
    // Set under the same lock that checked it, so two calls cannot both start one.
    state.eagerRunning = true;
    state.eager = Eager {committed, end, prepare(state, *launch, slice(samples, committed, end))};
}

// Must be called without the lock, because the eager task takes it at its end. The state is handed
// over as a weak pointer there; a piece has no flag to clear and gets none.
void start(Launch launch, const std::shared_ptr<IncrementalTranscription::State> &state)
{
    if (launch.eager) {
        Async::detach(runEager(std::move(launch.promise), state->transcriber, state->lane,
                               std::move(launch.samples), launch.token, launch.coversWholeRecording,
                               std::move(launch.callback), state));
    } else {
        Async::detach(runPiece(std::move(launch.promise), state->transcriber, state->lane,
                               std::move(launch.samples), launch.token));
    }
}

// Rethrows to learn the type. An empty transcript means no speech was found, so a piece ending
// that way is neither retried nor counted as lost.
bool isEmptyTranscript(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TranscriberError &error) {
        return error.kind() == TranscriberError::Kind::emptyTranscript;
    } catch (...) {
        return false;
    }
}

// Whether the eager transcript stands for the tail: it starts where the last piece ends and
// reaches the recording's end, or what it misses holds too little speech to matter.
bool eagerCoversTail(const Eager &eager, const std::vector<float> &samples, std::size_t committed)
{
    if (eager.start != committed)
        return false;
    const std::size_t end = samples.size();
    if (eager.end >= end)
        return true;
    // The threshold again comes from the whole tail, and only the missed part is counted against
    // it. If 1600 samples are missed, that is 5 frames, too few to matter even when all are loud.
    const float threshold = IncrementalTranscription::silenceThreshold(
        IncrementalTranscription::frameEnergy(samples, committed, end));
    return loudFrames(IncrementalTranscription::frameEnergy(samples, eager.end, end), threshold)
        < fewestLoudFrames;
}

// The eager transcript's text; nothing when it failed, so that the tail is transcribed again.
QCoro::Task<std::optional<QString>> eagerText(std::shared_ptr<Recognition> task, CancelToken token)
{
    // An empty eager transcript also arrives as an exception, so in that case too the tail goes to
    // the recogniser again.
    try {
        co_return co_await Async::wait(task->result, token);
    } catch (...) {
        token.check(); // a failed eager transcript is dropped, a cancelled finish is not
        Logging::warnGivenUp(lcSpeech(),
                             "The early transcript of the tail failed; the tail "
                             "is transcribed again");
    }
    co_return std::nullopt;
}

// The texts of the cut pieces in their order. A piece that failed is transcribed once more from
// the recording; one that fails again, or reaches past the recording's end, is lost and counted.
QCoro::Task<QStringList> pieceTexts(std::shared_ptr<IncrementalTranscription::State> state,
                                    std::vector<std::shared_ptr<Recognition>> pieces,
                                    std::vector<Range> ranges, const std::vector<float> &samples,
                                    CancelToken token)
{
    // `samples` is a reference into the frame of `finish`, which stays alive because it awaits
    // this coroutine. Waiting by index keeps the texts in spoken order.
    QStringList texts;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Carried out of the handler because `co_await` is not allowed inside a catch block; the
        // retry therefore happens below.
        std::exception_ptr failure;
        try {
            texts.append(co_await Async::wait(pieces[i]->result, token));
            continue;
        } catch (...) {
            // Throws when `finish` itself was cancelled, so that the remaining pieces are not
            // retried or counted as lost.
            token.check();
            failure = std::current_exception();
        }
        if (isEmptyTranscript(failure))
            continue;
        // The final recording can be shorter than the one the piece was cut from; `slice` would
        // then read past its end.
        if (ranges[i].end > samples.size()) {
            ++state->lostPieces;
            continue;
        }
        try {
            texts.append(co_await recognise(state->transcriber, state->lane,
                                            slice(samples, ranges[i].start, ranges[i].end), token));
        } catch (...) {
            token.check();
            if (!isEmptyTranscript(std::current_exception())) {
                Logging::warnGivenUp(lcSpeech(), "A piece of the recording was not recognised");
                ++state->lostPieces;
            }
        }
    }
    co_return texts;
}

// The texts trimmed and joined with spaces; nothing left is an empty transcript.
QString joinedTexts(const QStringList &texts)
{
    // Blank texts are left out so that they add no double spaces: " a ", "" and "b" give "a b".
    QStringList kept;
    for (const QString &text : texts) {
        const QString trimmed = Text::trimmed(text);
        if (!trimmed.isEmpty())
            kept.append(trimmed);
    }
    if (kept.isEmpty())
        throw TranscriberError::emptyTranscript();
    return kept.join(QLatin1Char(' '));
}

} // namespace

IncrementalTranscription::IncrementalTranscription(std::shared_ptr<Transcriber> transcriber,
                                                   Tuning tuning)
    : m_state(std::make_shared<State>())
{
    m_state->transcriber = std::move(transcriber);
    m_state->tuning = tuning;
}

IncrementalTranscription::IncrementalTranscription(std::shared_ptr<Transcriber> transcriber)
    : IncrementalTranscription(std::move(transcriber), Tuning())
{ }

std::vector<float> IncrementalTranscription::frameEnergy(const std::vector<float> &samples,
                                                         std::size_t from, std::size_t to)
{
    return AudioFormat::frameEnergies(samples, from, to);
}

float IncrementalTranscription::silenceThreshold(const std::vector<float> &energies)
{
    if (energies.empty())
        return lowestSilenceThreshold;
    // Sorts a copy, since callers still need the energies in time order.
    std::vector<float> sorted = energies;
    std::sort(sorted.begin(), sorted.end());
    // Both indices stay below n, even for n = 1. With 100 frames they are 90 and 10; energies of
    // 0.1 and 0.005 there give min(0.02, 0.015) = 0.015.
    const std::size_t n = sorted.size();
    const float threshold = std::min(0.2f * sorted[(9 * n) / 10], 3 * sorted[n / 10]);
    // Written so that a threshold that is not a number is raised too.
    return threshold >= lowestSilenceThreshold ? threshold : lowestSilenceThreshold;
}

std::optional<std::size_t> IncrementalTranscription::cutPoint(const std::vector<float> &samples,
                                                              std::size_t start,
                                                              const Tuning &tuning)
{
    const std::size_t chunk = samplesFor(tuning.minimumChunkSeconds);
    // The first test keeps the unsigned subtraction from wrapping. Leaving here while the tail is
    // short also spares measuring it.
    if (start >= samples.size() || samples.size() - start <= chunk + frame)
        return std::nullopt;
    const std::vector<float> energies = frameEnergy(samples, start, samples.size());
    const float threshold = silenceThreshold(energies);
    const std::size_t pauseFrames = std::size_t(framesFor(tuning.minimumPauseSeconds));

    std::optional<std::size_t> cut;
    std::optional<std::size_t> runStart;
    // One virtual loud frame after the last closes a pause still going on at the end.
    for (std::size_t i = 0; i <= energies.size(); ++i) {
        const bool silent = i < energies.size() && energies[i] < threshold;
        if (silent) {
            if (!runStart)
                runStart = i;
            continue;
        }
        if (runStart && i - *runStart >= pauseFrames) {
            // A pause over frames 310 to 349 ends at i = 350 and is 40 frames long, enough for the
            // default 35. Its middle is frame 330, so the cut leaves silence on both sides.
            const std::size_t offset = ((*runStart + i) / 2) * frame;
            // The middle has to lie beyond the minimum, not just the pause's end. Later pauses
            // overwrite earlier ones, so the latest wins.
            if (offset >= chunk)
                cut = start + offset;
        }
        runStart.reset();
    }
    return cut;
}

void IncrementalTranscription::consider(const std::vector<float> &samples)
{
    std::optional<Launch> launch;
    {
        std::lock_guard guard(m_state->lock);
        State &state = *m_state;
        const std::optional<std::size_t> cut = cutPoint(samples, state.committed, state.tuning);
        if (!cut) {
            eagerStep(state, samples, launch);
        } else {
            launch.emplace();
            // The slice and the range both need the old `committed`, so it moves last.
            state.pieces.push_back(prepare(state, *launch, slice(samples, state.committed, *cut)));
            state.pieceRanges.push_back(Range {state.committed, *cut});
            state.committed = *cut;
        }
    }
    if (launch)
        start(std::move(*launch), m_state);
}

QCoro::Task<QString> IncrementalTranscription::finish(std::vector<float> samples,
                                                      CancelToken cancel)
{
    // Keeps the state alive when the object is dropped while this coroutine waits.
    const std::shared_ptr<State> state = m_state;
    std::vector<std::shared_ptr<Recognition>> pieces;
    std::vector<Range> ranges;
    std::size_t committed;
    std::optional<Eager> eager;
    {
        // Only copies are used from here on, so the lock is never held across a `co_await`.
        std::lock_guard guard(state->lock);
        pieces = state->pieces;
        ranges = state->pieceRanges;
        committed = state->committed;
        eager = state->eager;
    }
    // Stopped by the caller's token and by `cancel`.
    CancelSource source(cancel);
    const CancelRegistration link
        = state->cancelAll.token().onCancel([source]() mutable { source.cancel(); });
    const CancelToken token = source.token();
    const auto transcribe = [&state, &token](std::vector<float> audio) {
        return recognise(state->transcriber, state->lane, std::move(audio), token);
    };
    const std::size_t end = samples.size();

    // Empty means that the tail still has to be transcribed.
    std::optional<QString> remainder;
    // An eager transcript that does not cover the tail is cancelled, so that it does not hold up
    // the retries and the tail in the lane.
    if (eager && eagerCoversTail(*eager, samples, committed))
        remainder = co_await eagerText(eager->task, token);
    else if (eager)
        eager->task->source.cancel();

    QStringList texts = co_await pieceTexts(state, pieces, ranges, samples, token);
    std::vector<float> tail
        = committed < end ? slice(samples, committed, end) : std::vector<float> {};
    // Without pieces the one transcript is returned as it is, neither trimmed nor joined, and its
    // failure reaches the caller.
    if (pieces.empty()) {
        if (remainder)
            co_return *remainder;
        co_return co_await transcribe(std::move(tail));
    }
    // After pieces, a tail below the minimum duration is simply left out, as is one that lies
    // wholly before `committed`.
    if (remainder) {
        texts.append(*remainder);
    } else if (AudioFormat::duration(tail) >= AudioFormat::minimumDuration) {
        try {
            texts.append(co_await transcribe(std::move(tail)));
        } catch (...) {
            token.check(); // with pieces, a failed tail is dropped
            Logging::warnGivenUp(lcSpeech(), "The end of the recording was not recognised");
        }
    }
    co_return joinedTexts(texts);
}

void IncrementalTranscription::cancel()
{
    std::lock_guard guard(m_state->lock);
    m_state->cancelAll.cancel();
}

int IncrementalTranscription::lostPieces() const
{
    return m_state->lostPieces;
}

IncrementalTranscription::EagerCallback IncrementalTranscription::onEagerTranscript() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->onEagerTranscript;
}

void IncrementalTranscription::setOnEagerTranscript(EagerCallback callback)
{
    std::lock_guard guard(m_state->lock);
    // Applies to eager transcripts started from now on; a running one keeps the callback it was
    // given.
    m_state->onEagerTranscript = std::move(callback);
}
