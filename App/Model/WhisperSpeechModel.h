#pragma once

// The application's speech model: a WhisperTranscriber for one variant, on every CPU thread, in
// the shared model folder; and where the application's recognisers come from (the Whisper
// model files, the system recogniser standing in).

#include "Model/SpeechModel.h"

class WhisperTranscriber;

class WhisperSpeechModel : public SpeechModel
{
public:
    WhisperSpeechModel(const QString &variant, const std::optional<QString> &vocabularyPrompt);

    std::shared_ptr<Transcriber> transcriber() override;
    bool isLoaded() const override;
    void setLanguage(const QString &code) override;
    void setVocabularyPrompt(const std::optional<QString> &prompt) override;
    QCoro::Task<> load(Progress progress, Preparing preparing, CancelToken cancel) override;

private:
    std::shared_ptr<WhisperTranscriber> m_whisper;
};

class WhisperSpeechModels : public SpeechModels
{
public:
    std::shared_ptr<SpeechModel> make(const QString &variant,
                                      const std::optional<QString> &vocabularyPrompt) override;
    bool isDownloaded(const QString &variant) override;
    // PocketSphinx's recogniser for American English, with the mathematics vocabulary.
    QCoro::Task<std::shared_ptr<Transcriber>> prepareStandIn() override;
};
