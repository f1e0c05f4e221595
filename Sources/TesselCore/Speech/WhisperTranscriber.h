#pragma once

// The Whisper recogniser behind the Transcriber interface: the offered model variants, where
// their files live, downloading and loading one (single-flight), the decoding settings of every
// transcription, the vocabulary prompt, the gain for quiet speech, the warm-up after idle
// periods and the figures of the last transcription.
//
// A serial object: its fields sit behind one mutex and every recognition runs, one at a time and
// in order of arrival, on the process's single Whisper inference thread. Coroutines resume on
// the thread that called them (the main thread in the application). A load gives up the caller
// while it downloads and builds the recogniser, so isLoaded, the setters and warmUp answer
// meanwhile. Dropping the transcriber cancels a download in flight; recognitions already running
// finish in the background.

#include "Speech/ModelDownloader.h"
#include "Speech/Transcriber.h"

#include "WhisperDecoding.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Whisper {
class WhisperTokenizer;
}

class WhisperTranscriber : public Transcriber
{
public:
    struct Timings
    {
        double encoding = 0; // seconds
        double decoding = 0;
        int fallbacks = 0;
        double total = 0;
        bool operator==(const Timings &) const = default;
    };

    struct Confidence
    {
        double noSpeech = 0;
        double logProb = 0;
        bool operator==(const Confidence &) const = default;
    };

    // The ggml files "ggml-<variant>.bin" of the hub repository "ggerganov/whisper.cpp": the
    // largest English model a CPU runs interactively, a lighter one and the smallest. Other
    // languages use the multilingual file of the same size (modelForLanguage); the hub's file
    // list gives every file's size and SHA-256.
    static inline const QString defaultModel = QStringLiteral("small.en");
    static inline const QString fallbackModel = QStringLiteral("base.en");
    static inline const QString testModel = QStringLiteral("tiny.en");
    static constexpr double coldAfterSeconds = 45;
    static constexpr qint64 minimumModelBytes = 1'000'000; // a smaller file is no model
    static constexpr size_t wakeSampleLength = 24'000; // 1.5 s

    // The three variant names, in the order above: the choices of the settings.
    static const QStringList &variants();
    // The offered variants and their multilingual files of the same size ("small", "base",
    // "tiny"). No other name ever becomes a path.
    static const QStringList &knownModels();
    // The file a variant needs for a language: the English-only file for "en", otherwise the
    // multilingual one of the same size (the language token, or detection for "auto"). A name
    // outside the offered variants is given back as it is.
    static QString modelForLanguage(const QString &variant, const QString &language);
    // "auto" or a language code the recogniser has a token for ("en", "de", ...).
    static bool knowsLanguage(const QString &code);
    // ~/.local/share/Parlo/Models (XDG data home); PARLO_DATA_DIR does not move it.
    static QString modelDirectory();
    // base/models/ggerganov/whisper.cpp/ggml-<model>.bin for a known model; nothing else.
    static std::optional<QString> modelFile(const QString &variant, const QString &base);
    // The variant's file exists under modelDirectory (or `base`) and is larger than 1,000,000
    // bytes.
    static bool isDownloaded(const QString &variant);
    static bool isDownloaded(const QString &variant, const QString &base);
    // Samples peaking strictly between 0.002 and 0.2 scaled by min(0.7 / peak, 12); others as
    // they are.
    static std::vector<float> raisingQuietSpeech(std::vector<float> samples);

    // The decoding settings of a transcription and of a warm-up. Prompt tokens go only with
    // English ("en" exactly), a prompt and a tokenizer.
    static Whisper::WhisperDecodingOptions
    transcriptionOptions(const QString &language, int temperatureFallbackCount,
                         const std::optional<QString> &vocabularyPrompt,
                         const Whisper::WhisperTokenizer *tokenizer);
    static Whisper::WhisperDecodingOptions warmUpOptions();
    // The prompt's ordinary tokens: trimmed of spaces and tabs, one space in front, encoded.
    static std::vector<int> promptTokens(const QString &prompt,
                                         const Whisper::WhisperTokenizer &tokenizer);

    struct Options
    {
        // Default: the public hub over a network session of the constructing thread.
        std::shared_ptr<ModelDownloader> downloader;
        std::shared_ptr<Clock> clock = Clock::real();
    };

    // `threadCount` is where the text decoder (and the encoder) run: CPU threads of the
    // recogniser, 0 for every hardware thread. `downloadBase` none: modelDirectory. Loads nothing.
    WhisperTranscriber(QString model, std::optional<QString> vocabularyPrompt, int threadCount,
                       std::optional<QString> downloadBase, Options options);
    WhisperTranscriber(QString model, std::optional<QString> vocabularyPrompt, int threadCount,
                       std::optional<QString> downloadBase);
    ~WhisperTranscriber() override;
    WhisperTranscriber(const WhisperTranscriber &) = delete;
    WhisperTranscriber &operator=(const WhisperTranscriber &) = delete;

    const QString &model() const;
    std::optional<QString> vocabularyPrompt() const;
    bool isLoaded() const; // any thread
    QString language() const;
    bool normalizesQuietSpeech() const;
    int temperatureFallbackCount() const;
    std::optional<Timings> lastTimings() const;
    std::optional<Confidence> lastConfidence() const;
    // When the last transcription or warm-up began, on the clock's scale; -infinity before.
    double lastUse() const;
    std::optional<std::vector<float>> wakeSample() const;

    // Each takes effect with the next transcription.
    void setNormalization(bool on);
    void setLanguage(QString code); // "auto" lets the recogniser detect the language
    void setTemperatureFallbackCount(int count);
    void setVocabularyPrompt(std::optional<QString> prompt);

    using Progress = std::function<void(double)>; // any thread
    using Preparing = std::function<void()>;
    // Downloads the variant if needed and builds the recogniser; returns at once when loaded.
    // Concurrent calls share one load, and each gets its outcome; cancelling a call ends only its
    // wait. Fails with ModelDownloadError (a file the recogniser cannot read is removed and
    // reported once as damaged: later loads of this instance fail at once with that error) or
    // Cancelled.
    QCoro::Task<> load(Progress progress = {}, Preparing preparing = {}, CancelToken cancel = {});
    // Fails with TranscriberError (audioTooShort, modelNotLoaded, emptyTranscript), a load's
    // failure, the recogniser's Whisper::WhisperError, or Cancelled.
    QCoro::Task<QString> transcribe(std::vector<float> samples, CancelToken cancel) override;
    // After coldAfterSeconds idle, replays the wake sample with the warm-up settings.
    QCoro::Task<> warmUp() override;

private:
    struct State;
    struct LoadFlight;
    static QCoro::Task<> loadIn(std::shared_ptr<State> state, Progress progress,
                                Preparing preparing, CancelToken cancel);
    static QCoro::Task<> runFlight(std::shared_ptr<State> state,
                                   std::shared_ptr<LoadFlight> flight);
    static QCoro::Task<QString> transcribeIn(std::shared_ptr<State> state,
                                             std::vector<float> samples, CancelToken cancel);
    static QCoro::Task<> warmUpIn(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};
