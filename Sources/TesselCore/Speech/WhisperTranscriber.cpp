/*
 * Loads a Whisper model once and turns recorded samples into text with it. The coroutines work on
 * a shared State rather than on the transcriber, so they can outlast it. A load joins or starts a
 * LoadFlight, which downloads the file, builds the recogniser on the inference thread, publishes
 * it in State and then wakes the waiting callers. A transcription loads if needed, copies the
 * settings, waits for its turn in the lane and runs on the same thread. It also leaves behind the
 * sample and the time of use that decide whether a warm-up runs.
 */
#include "WhisperTranscriber.h"

#include "Speech/AudioFormat.h"
#include "Speech/RecognitionLane.h"
#include "Speech/TranscriberError.h"
#include "Support/Files.h"
#include "Support/Logging.h"
#include "Support/NetworkSession.h"
#include "Support/Text.h"

#include "WhisperContext.h"
#include "WhisperError.h"
#include "WhisperTokenizer.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace {

// Every recognition and every model build of the process runs here, one at a time.
QThreadPool &inferencePool()
{
    QThreadPool &pool = Async::pool(QStringLiteral("whisper-inference"), 1);
    // One thread for good: the product library's team of threads belongs to it, with its stacks
    // and buffers, and a pool thread that expired after a pause would take a new team cold.
    pool.setExpiryTimeout(-1);
    return pool;
}

// A field read under the state's mutex.
template<typename S, typename T> T locked(const S &state, T S::*member)
{
    // The result is copied out before the guard releases the mutex. The mutex is not recursive, so
    // this must not be called while it is held.
    std::lock_guard lock(state.mutex);
    return state.*member;
}

// A second and a half of a voiced sound with a syllable rhythm: something to decode.
std::vector<float> primerSound()
{
    constexpr double rate = 16'000;
    std::vector<float> samples(size_t(1.5 * rate));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / rate;
        // A loudness curve swinging between 0 and 1 four times a second: 0 at t = 0, 1 at t =
        // 0.125. Over 1.5 s that makes six swells.
        const double syllables = 0.5 - 0.5 * std::cos(2 * M_PI * 4 * t);
        double voiced = 0;
        for (int harmonic = 1; harmonic <= 8; ++harmonic)
            voiced += std::sin(2 * M_PI * 140 * harmonic * t) / harmonic;
        // The eight harmonics weighted 1/n sum to at most about 2.72, so the factor 0.05 keeps the
        // signal below 0.14, far from clipping.
        samples[i] = float(0.05 * syllables * voiced);
    }
    return samples;
}

// One short transcription with a dictation's settings (its prompt, its language), a few tokens
// at most, as soon as the recogniser is handed out: the load's own pass covers the phases, this one
// the path of a transcription (the decoding steps, the tokenizer, the checks), so that the first
// dictation finds what later ones find. Its failure changes nothing.
void prime(Whisper::WhisperContext &context, const QString &language,
           const std::optional<QString> &prompt)
{
    try {
        Whisper::WhisperDecodingOptions options
            = WhisperTranscriber::transcriptionOptions(language, 0, prompt, &context.tokenizer());
        options.sampleLength = 12;
        // The result is dropped, so this pass leaves the stored timings, confidence and time of
        // use alone.
        context.transcribe(primerSound(), options);
    } catch (const std::exception &error) {
        qCWarning(lcSpeech, "The recogniser's first pass failed: %s", error.what());
    }
}

} // namespace

// One load shared by every caller that asks while it runs.
struct WhisperTranscriber::LoadFlight
{
    // Guards the fields below. It is separate from the state's mutex, and neither is taken here
    // while the other is held.
    std::mutex mutex;
    bool done = false;
    std::exception_ptr failure;
    std::vector<std::weak_ptr<Async::detail::Wakeup>> waiters;
    std::vector<Progress> progress;
    std::vector<Preparing> preparing;

    void join(Progress onProgress, Preparing onPreparing)
    {
        // Empty callbacks are left out because calling an empty std::function throws. A caller
        // that joins late hears only the reports made after it joined.
        std::lock_guard lock(mutex);
        if (onProgress)
            progress.push_back(std::move(onProgress));
        if (onPreparing)
            preparing.push_back(std::move(onPreparing));
    }
    void reportProgress(double fraction)
    {
        // The callbacks run on a copy with the mutex released, so one of them may call load again
        // and join this flight without a deadlock.
        std::vector<Progress> callbacks;
        {
            std::lock_guard lock(mutex);
            callbacks = progress;
        }
        for (const Progress &callback : callbacks)
            callback(fraction);
    }
    void reportPreparing()
    {
        std::vector<Preparing> callbacks;
        {
            std::lock_guard lock(mutex);
            callbacks = preparing;
        }
        for (const Preparing &callback : callbacks)
            callback();
    }
    void finish(std::exception_ptr outcome)
    {
        // Setting done and emptying the list happen under one lock, so a waiter is either in the
        // swapped list or finds done already set. Waking happens after the unlock, because a
        // resumed coroutine may need the mutex. The pointers are weak since a cancelled waiter may
        // have dropped its wakeup by now.
        std::vector<std::weak_ptr<Async::detail::Wakeup>> waking;
        {
            std::lock_guard lock(mutex);
            done = true;
            failure = std::move(outcome);
            waking.swap(waiters);
        }
        for (const auto &waiter : waking)
            if (auto wakeup = waiter.lock())
                wakeup->wake();
    }

    // Waits for the end of the load; cancelling ends only this wait.
    class Awaiter
    {
    public:
        using Flight = LoadFlight;
        Awaiter(std::shared_ptr<Flight> flight, CancelToken token)
            : m_flight(std::move(flight)), m_token(std::move(token))
        { }
        bool await_ready() const
        {
            std::lock_guard lock(m_flight->mutex);
            return m_flight->done;
        }
        bool await_suspend(std::coroutine_handle<> handle)
        {
            // The load can end between await_ready and this point, so done is checked again under
            // the lock. Without that, the waiter would join a list that finish has already emptied
            // and would never be woken. Returning false resumes the coroutine at once.
            std::lock_guard lock(m_flight->mutex);
            if (m_flight->done)
                return false;
            m_wakeup = Async::detail::Wakeup::make(handle);
            m_flight->waiters.push_back(m_wakeup);
            m_wakeup->watch(m_token);
            return true;
        }
        void await_resume()
        {
            // There is no wakeup when the load had already ended, and then its outcome counts even
            // if the token is cancelled.
            const bool cancelled = m_wakeup && m_wakeup->cancelled();
            m_wakeup.reset();
            if (cancelled)
                throw Cancelled();
        }

    private:
        std::shared_ptr<Flight> m_flight;
        CancelToken m_token;
        std::shared_ptr<Async::detail::Wakeup> m_wakeup;
    };
};

struct WhisperTranscriber::State
{
    // The fields from here to the clock are set in the constructor and not changed afterwards,
    // which is why they are read without the mutex.
    QString model;
    int threadCount = 0;
    QString base;
    std::shared_ptr<ModelDownloader> downloader;
    std::shared_ptr<Clock> clock;
    CancelSource lifetime; // cancelled when the transcriber goes away
    RecognitionLane lane;

    mutable std::mutex mutex; // guards everything below
    std::optional<QString> vocabularyPrompt;
    QString language = QStringLiteral("en");
    bool normalizesQuietSpeech = false;
    int temperatureFallbackCount = 2;
    std::optional<Timings> lastTimings;
    std::optional<Confidence> lastConfidence;
    // Minus infinity makes the idle time infinite until the first use.
    double lastUse = -std::numeric_limits<double>::infinity();
    // The start of the latest clip of at least one second, as recorded, before any gain.
    std::optional<std::vector<float>> wakeSample;
    // Set once by a successful load and never cleared, so a loaded transcriber stays loaded.
    std::shared_ptr<Whisper::WhisperContext> recognizer;
    // Non-null only while a load runs; this is what lets later callers find it.
    std::shared_ptr<LoadFlight> flight;
    // Once set it stays, and each later load of this instance rethrows it without trying the
    // download.
    std::exception_ptr damaged;

    std::shared_ptr<Whisper::WhisperContext> currentRecognizer() const
    {
        // Hands out shared ownership, so the recogniser outlives the lock and even the transcriber
        // for as long as a caller uses it.
        std::lock_guard lock(mutex);
        return recognizer;
    }
};

// ---------------------------------------------------------------- type members

std::vector<float> WhisperTranscriber::raisingQuietSpeech(std::vector<float> samples)
{
    // A peak of 0.1 gets a gain of 7 and ends at 0.7; a peak of 0.01 would need 70, is held to 12
    // and ends at 0.12. The result therefore stays at or below about 0.7 and cannot clip. Empty
    // input has a peak of 0 and comes back unchanged, as does near silence, whose noise would only
    // be amplified.
    float peak = 0;
    for (const float sample : samples)
        peak = std::max(peak, std::abs(sample));
    if (!(peak > 0.002f && peak < 0.2f))
        return samples;
    const float gain = std::min(0.7f / peak, 12.0f);
    for (float &sample : samples)
        sample *= gain;
    return samples;
}

Whisper::WhisperDecodingOptions
WhisperTranscriber::transcriptionOptions(const QString &language, int temperatureFallbackCount,
                                         const std::optional<QString> &vocabularyPrompt,
                                         const Whisper::WhisperTokenizer *tokenizer)
{
    Whisper::WhisperDecodingOptions options;
    options.task = Whisper::WhisperTask::transcribe;
    // Detection and a fixed language exclude each other: "auto" leaves the language unset. It also
    // goes without the vocabulary prompt, whatever language is spoken, because the test below
    // wants "en" exactly.
    const bool detect = language == QLatin1String("auto");
    options.language = detect ? std::nullopt : std::optional(language.toStdString());
    options.detectLanguage = detect;
    options.temperature = 0;
    options.temperatureIncrementOnFallback = 0.2f;
    options.temperatureFallbackCount = temperatureFallbackCount;
    options.sampleLength = 224;
    options.topK = 5;
    if (language == QLatin1String("en") && vocabularyPrompt && tokenizer)
        options.promptTokens = promptTokens(*vocabularyPrompt, *tokenizer);
    options.prefixTokens.clear();
    options.suppressTokens.clear();
    options.suppressBlank = false;
    options.compressionRatioThreshold = 2.4f;
    options.logProbThreshold = -1.0f;
    options.firstTokenLogProbThreshold = -1.5f;
    options.noSpeechThreshold = 0.6f;
    options.windowClipTime = 1.0;
    return options;
}

Whisper::WhisperDecodingOptions WhisperTranscriber::warmUpOptions()
{
    // Based on the real settings so that both take the same path, but without a prompt or
    // fallbacks and with 12 tokens in place of 224, which keeps the pass short.
    Whisper::WhisperDecodingOptions options
        = transcriptionOptions(QStringLiteral("en"), 0, std::nullopt, nullptr);
    options.sampleLength = 12;
    return options;
}

std::vector<int> WhisperTranscriber::promptTokens(const QString &prompt,
                                                  const Whisper::WhisperTokenizer &tokenizer)
{
    // Whisper's vocabulary has separate tokens for words with a space in front, the form words
    // take inside running text. The added space gives the first word that form too.
    const QString text
        = QLatin1Char(' ') + Text::trimmed(prompt, Text::TrimSet::horizontalWhitespace);
    std::vector<int> kept;
    // Ids from specialTokenBegin upwards are control tokens. Dropping them keeps a prompt that
    // happens to spell one from steering the decoder.
    for (const int id : tokenizer.encode(text.toStdString()))
        if (id < tokenizer.specialTokenBegin())
            kept.push_back(id);
    return kept;
}

// ---------------------------------------------------------------- the instance

WhisperTranscriber::WhisperTranscriber(QString model, std::optional<QString> vocabularyPrompt,
                                       int threadCount, std::optional<QString> downloadBase,
                                       Options options)
    : m_state(std::make_shared<State>())
{
    m_state->model = std::move(model);
    m_state->vocabularyPrompt = std::move(vocabularyPrompt);
    m_state->threadCount = threadCount;
    m_state->base = downloadBase.value_or(modelDirectory());
    // A null downloader or clock in the options is replaced here, so the rest of the code uses
    // both without a check.
    m_state->downloader = options.downloader
        ? std::move(options.downloader)
        : std::make_shared<ModelDownloader>(NetworkSession::make());
    m_state->clock = options.clock ? std::move(options.clock) : Clock::real();
}

WhisperTranscriber::WhisperTranscriber(QString model, std::optional<QString> vocabularyPrompt,
                                       int threadCount, std::optional<QString> downloadBase)
    : WhisperTranscriber(std::move(model), std::move(vocabularyPrompt), threadCount,
                         std::move(downloadBase), Options {})
{ }

WhisperTranscriber::~WhisperTranscriber()
{
    // Running coroutines keep the state alive through their own pointer. This token reaches only
    // the download and the model build; transcriptions follow their caller's token, and a warm-up
    // has none.
    m_state->lifetime.cancel();
}

const QString &WhisperTranscriber::model() const
{
    // A reference is fine without the lock because the name does not change after construction. It
    // is valid for as long as the transcriber lives.
    return m_state->model;
}

std::optional<QString> WhisperTranscriber::vocabularyPrompt() const
{
    // Like the getters below, this returns a copy taken at one moment. Two getters called in a row
    // may straddle a change.
    return locked(*m_state, &State::vocabularyPrompt);
}
bool WhisperTranscriber::isLoaded() const
{
    return locked(*m_state, &State::recognizer) != nullptr;
}
QString WhisperTranscriber::language() const
{
    return locked(*m_state, &State::language);
}
bool WhisperTranscriber::normalizesQuietSpeech() const
{
    return locked(*m_state, &State::normalizesQuietSpeech);
}
int WhisperTranscriber::temperatureFallbackCount() const
{
    return locked(*m_state, &State::temperatureFallbackCount);
}
std::optional<WhisperTranscriber::Timings> WhisperTranscriber::lastTimings() const
{
    return locked(*m_state, &State::lastTimings);
}
std::optional<WhisperTranscriber::Confidence> WhisperTranscriber::lastConfidence() const
{
    return locked(*m_state, &State::lastConfidence);
}
double WhisperTranscriber::lastUse() const
{
    return locked(*m_state, &State::lastUse);
}
std::optional<std::vector<float>> WhisperTranscriber::wakeSample() const
{
    return locked(*m_state, &State::wakeSample);
}

void WhisperTranscriber::setNormalization(bool on)
{
    // A transcription copies the settings after any load and before it queues in the lane. A
    // change therefore still reaches a call that waits for the model, but not one already waiting
    // for its turn.
    std::lock_guard lock(m_state->mutex);
    m_state->normalizesQuietSpeech = on;
}

void WhisperTranscriber::setLanguage(QString code)
{
    std::lock_guard lock(m_state->mutex);
    m_state->language = std::move(code);
}

void WhisperTranscriber::setTemperatureFallbackCount(int count)
{
    std::lock_guard lock(m_state->mutex);
    m_state->temperatureFallbackCount = count;
}

void WhisperTranscriber::setVocabularyPrompt(std::optional<QString> prompt)
{
    std::lock_guard lock(m_state->mutex);
    m_state->vocabularyPrompt = std::move(prompt);
}

// ---------------------------------------------------------------- load

QCoro::Task<> WhisperTranscriber::load(Progress progress, Preparing preparing, CancelToken cancel)
{
    // The coroutine is a static function that owns the state pointer, so it never touches this
    // object after a suspension.
    return loadIn(m_state, std::move(progress), std::move(preparing), std::move(cancel));
}

QCoro::Task<> WhisperTranscriber::loadIn(std::shared_ptr<State> state, Progress progress,
                                         Preparing preparing, CancelToken cancel)
{
    std::shared_ptr<LoadFlight> flight;
    bool leads = false;
    {
        // The three checks and the creation of the flight share one lock. Split up, two callers
        // could both find no flight and load the model twice.
        std::lock_guard lock(state->mutex);
        if (state->recognizer)
            co_return;
        if (state->damaged)
            std::rethrow_exception(state->damaged);
        flight = state->flight;
        if (!flight) {
            flight = std::make_shared<LoadFlight>();
            state->flight = flight;
            leads = true;
        }
    }
    // Joining comes before the start because a QCoro task runs at once up to its first suspension,
    // and reports made in that stretch would otherwise miss the leader's callbacks.
    flight->join(std::move(progress), std::move(preparing));
    // The load belongs to no single caller: it runs on when its starter stops waiting.
    if (leads)
        Async::detach(runFlight(state, flight));
    co_await LoadFlight::Awaiter(flight, cancel);
    // Read without the lock: a cancelled wait has already thrown, so the flight is done here, and
    // failure is not written again after finish.
    if (flight->failure)
        std::rethrow_exception(flight->failure);
}

QCoro::Task<> WhisperTranscriber::runFlight(std::shared_ptr<State> state,
                                            std::shared_ptr<LoadFlight> flight)
{
    // Whatever goes wrong is kept here instead of leaving the coroutine, so that the flight is
    // always cleared and finished. An exception that escaped would leave the callers waiting
    // forever.
    std::exception_ptr failure;
    try {
        const std::optional<QString> file = modelFile(state->model, state->base);
        if (!file)
            throw ModelDownloadError::unknownModel(state->model);
        const QFileInfo place(*file);
        // The callback holds the flight itself, so progress can be reported even if the callers
        // have stopped waiting.
        QCoro::Task<QString> downloading = state->downloader->download(
            place.fileName(), place.path(),
            [flight](double fraction) { flight->reportProgress(fraction); },
            state->lifetime.token());
        const QString path = co_await std::move(downloading);
        flight->reportPreparing();
        std::shared_ptr<Whisper::WhisperContext> context;
        std::optional<ModelDownloadError> damaged;
        try {
            // Named, not a temporary inside co_await: this compiler destroys such temporaries
            // twice.
            const auto build = [path, threads = state->threadCount] {
                return std::make_shared<Whisper::WhisperContext>(
                    QFile::encodeName(path).toStdString(), threads);
            };
            QCoro::Task<std::shared_ptr<Whisper::WhisperContext>> building
                = Async::run(inferencePool(), build, state->lifetime.token());
            context = co_await std::move(building);
        } catch (const Whisper::WhisperError &error) {
            damaged = ModelDownloadError::damagedFile(QString::fromStdString(error.what()));
        }
        if (damaged) {
            // Downloading the same bytes again would fail the same way: remove the file so a
            // new start fetches it afresh, and give this instance's later loads the same answer.
            QFile::remove(path);
            std::lock_guard lock(state->mutex);
            state->damaged = std::make_exception_ptr(*damaged);
            throw *damaged;
        }
        {
            std::lock_guard lock(state->mutex);
            state->recognizer = context;
        }
        // The first pass runs once the recogniser is handed out, so that ready comes no later
        // for it; a press made at once waits behind it on the one inference thread.
        inferencePool().start([context, language = locked(*state, &State::language),
                               prompt = locked(*state, &State::vocabularyPrompt)] {
            prime(*context, language, prompt);
        });
        // Transcriptions find it from here; the application takes presses once its holder of
        // the model has heard so on the main thread.
        qCDebug(lcSpeech, "the recogniser is ready: %s", qUtf8Printable(state->model));
        // Reported after the recogniser is published, so a callback hearing this finds isLoaded
        // true.
        flight->reportProgress(1.0);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        // The flight is cleared before its waiters wake. A caller that retries after a failed
        // download then starts a new flight instead of joining this one and getting the old error.
        // After a success the recogniser is already set, so nobody finds both missing.
        std::lock_guard lock(state->mutex);
        state->flight.reset();
    }
    flight->finish(failure);
}

// ---------------------------------------------------------------- transcribe and warm up

QCoro::Task<QString> WhisperTranscriber::transcribe(std::vector<float> samples, CancelToken cancel)
{
    return transcribeIn(m_state, std::move(samples), std::move(cancel));
}

QCoro::Task<QString> WhisperTranscriber::transcribeIn(std::shared_ptr<State> state,
                                                      std::vector<float> samples,
                                                      CancelToken cancel)
{
    const double seconds = AudioFormat::duration(samples);
    {
        // This comes before the length check, so even a clip that is then refused counts as use. A
        // 3 s clip leaves its first 1.5 s as the wake sample, a 1.2 s clip is kept whole, and a
        // 0.6 s clip leaves the earlier sample in place.
        std::lock_guard lock(state->mutex);
        state->lastUse = state->clock->now();
        if (seconds >= 1.0)
            state->wakeSample = std::vector<float>(
                samples.begin(),
                samples.begin() + std::ptrdiff_t(std::min(samples.size(), wakeSampleLength)));
    }
    // Refused before the load below, so an accidental tap does not start a download.
    if (seconds < AudioFormat::minimumDuration)
        throw TranscriberError::audioTooShort(seconds);

    if (!state->currentRecognizer())
        co_await loadIn(state, {}, {}, cancel);
    // This copy keeps the recogniser alive across the suspensions below.
    const std::shared_ptr<Whisper::WhisperContext> recognizer = state->currentRecognizer();
    if (!recognizer)
        throw TranscriberError::modelNotLoaded();

    Whisper::WhisperDecodingOptions options;
    bool normalizes;
    {
        // One lock for all the settings, so the call runs with a consistent set even if they
        // change while it waits for its turn.
        std::lock_guard lock(state->mutex);
        options = transcriptionOptions(state->language, state->temperatureFallbackCount,
                                       state->vocabularyPrompt, &recognizer->tokenizer());
        normalizes = state->normalizesQuietSpeech;
    }
    if (normalizes)
        samples = raisingQuietSpeech(std::move(samples));

    // The turn is held until the coroutine ends, so the figures below are stored before the next
    // recognition of this transcriber begins.
    const RecognitionLane::Turn turn = co_await state->lane.take(cancel);
    // Shared, not copied, into the pool's task; named apart from the co_await (see above).
    const auto heard = std::make_shared<const std::vector<float>>(std::move(samples));
    const auto recognise
        = [recognizer, heard, options] { return recognizer->transcribe(*heard, options); };
    QCoro::Task<std::vector<Whisper::WhisperResult>> recognition
        = Async::run(inferencePool(), recognise, cancel);
    const std::vector<Whisper::WhisperResult> results = co_await std::move(recognition);

    QStringList texts;
    {
        std::lock_guard lock(state->mutex);
        // The worst segment decides: the highest no-speech value and the lowest log probability,
        // which may come from different ones. Segments (0.1, -0.3) and (0.4, -0.2) give (0.4,
        // -0.3). With no segments the previous confidence stays.
        std::optional<Confidence> confidence;
        for (const Whisper::WhisperResult &result : results) {
            texts.append(QString::fromStdString(result.text));
            for (const Whisper::WhisperSegment &segment : result.segments) {
                if (!confidence) {
                    confidence = Confidence {segment.noSpeechProb, segment.averageLogProb};
                } else {
                    confidence->noSpeech = std::max(confidence->noSpeech, segment.noSpeechProb);
                    confidence->logProb = std::min(confidence->logProb, segment.averageLogProb);
                }
            }
        }
        if (confidence)
            state->lastConfidence = confidence;
        if (!results.empty()) {
            // Only the first result's timings are kept, in seconds; the log line multiplies them
            // by 1000 for milliseconds.
            const Whisper::WhisperTimings &t = results.front().timings;
            state->lastTimings = Timings {t.encoding, t.decodingLoop, t.fallbacks, t.fullPipeline};
            qCDebug(lcSpeech,
                    "recognised in %.1f ms: mel %.1f, encoder %.1f, keys and values %.1f, "
                    "decoding %.1f ms, %d tokens, %d fallbacks, %ld page faults in the encoder",
                    t.fullPipeline * 1000, t.logMel * 1000, (t.encoding - t.crossKeys) * 1000,
                    t.crossKeys * 1000, t.decodingLoop * 1000, t.decodedTokens, t.fallbacks,
                    t.encoderFaults);
        }
    }
    const QString text = Text::trimmed(texts.join(QLatin1Char(' ')));
    // By now the timings are stored, so lastTimings describes a recognition that heard nothing
    // too.
    if (text.isEmpty())
        throw TranscriberError::emptyTranscript();
    co_return text;
}

QCoro::Task<> WhisperTranscriber::warmUp()
{
    return warmUpIn(m_state);
}

QCoro::Task<> WhisperTranscriber::warmUpIn(std::shared_ptr<State> state)
{
    std::shared_ptr<Whisper::WhisperContext> recognizer;
    std::vector<float> sample;
    double started;
    {
        // The idle test and the update of lastUse share one lock, so a second call made meanwhile
        // finds a fresh time and returns. Nothing is loaded here: without a recogniser or a wake
        // sample there is nothing to do.
        std::lock_guard lock(state->mutex);
        if (!state->recognizer || !state->wakeSample)
            co_return;
        const double now = state->clock->now();
        // Exactly 45 s still counts as warm: last used at 100, a call at 145 returns and one at
        // 146 runs.
        if (now - state->lastUse <= coldAfterSeconds)
            co_return;
        state->lastUse = now;
        started = now;
        recognizer = state->recognizer;
        sample = *state->wakeSample;
    }
    // Stays at -1 in the log line below when the warm-up fails, which tells a failure from a run
    // with no results.
    int resultCount = -1;
    try {
        // A warm-up queues like a transcription, so a dictation that arrives during it waits until
        // it ends.
        const RecognitionLane::Turn turn = co_await state->lane.take();
        const auto heard = std::make_shared<const std::vector<float>>(std::move(sample));
        const auto recognise
            = [recognizer, heard] { return recognizer->transcribe(*heard, warmUpOptions()); };
        QCoro::Task<std::vector<Whisper::WhisperResult>> recognition
            = Async::run(inferencePool(), recognise);
        const auto results = co_await std::move(recognition);
        // Only the count is used; the text, timings and confidence of the replay are not stored,
        // so the getters still describe the last real transcription.
        resultCount = int(results.size());
    } catch (...) {
        // A warm-up only prepares the next transcription; its failure changes nothing.
        Logging::warnGivenUp(lcSpeech(), "The recogniser's warm-up failed");
    }
    // The time includes the wait for the lane, not just the recognition.
    qCDebug(lcSpeech, "warm-up ran %s s, %d results",
            QByteArray::number(state->clock->now() - started).constData(), resultCount);
}
