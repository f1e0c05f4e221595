#pragma once

// The application's speech model: a WhisperTranscriber for one variant, on every CPU thread, in
// the shared model folder.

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
