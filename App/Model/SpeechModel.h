#pragma once

// The on-device speech recogniser as the application model drives it: one model variant that is
// downloaded and loaded on request, told its language and vocabulary, and seen by the dictation
// controller only as a Transcriber. The application wraps WhisperTranscriber; tests hand in a
// double. Every call comes from the main thread; `load` reports progress from any thread.

#include "Speech/Transcriber.h"
#include "Support/Async.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class SpeechModel
{
public:
    using Progress = std::function<void(double)>; // 0…1, any thread
    using Preparing = std::function<void()>; // the files are on disk; any thread

    virtual ~SpeechModel() = default;

    // The recogniser the stand-in wrapper puts first.
    virtual std::shared_ptr<Transcriber> transcriber() = 0;
    // Whether the model is loaded; answers at once, never waits for a load.
    virtual bool isLoaded() const = 0;
    virtual void setLanguage(const QString &code) = 0;
    virtual void setVocabularyPrompt(const std::optional<QString> &prompt) = 0;
    // Downloads the model when needed and loads it. Fails with an error whose description is
    // shown to the user, or with Cancelled.
    virtual QCoro::Task<> load(Progress progress, Preparing preparing, CancelToken cancel) = 0;
};

// Where the recognisers come from: the speech model of a variant, whether a variant's files are
// on disk, and the system recogniser that stands in for English while the model loads
// (WhisperSpeechModels in the application, FakeSpeechModels in tests). Main thread only.
class SpeechModels
{
public:
    virtual ~SpeechModels() = default;

    // Builds the recogniser for a model variant and an optional vocabulary prompt.
    virtual std::shared_ptr<SpeechModel> make(const QString &variant,
                                              const std::optional<QString> &vocabularyPrompt)
        = 0;
    virtual bool isDownloaded(const QString &variant) = 0;
    // The system recogniser for English, prepared; null when there is none. Fails when it
    // cannot be prepared.
    virtual QCoro::Task<std::shared_ptr<Transcriber>> prepareStandIn() = 0;
};
