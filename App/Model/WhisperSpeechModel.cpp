#include "Model/WhisperSpeechModel.h"

#include "Speech/WhisperTranscriber.h"

WhisperSpeechModel::WhisperSpeechModel(const QString &variant,
                                       const std::optional<QString> &vocabularyPrompt)
    : m_whisper(std::make_shared<WhisperTranscriber>(variant, vocabularyPrompt, 0, std::nullopt))
{ }

std::shared_ptr<Transcriber> WhisperSpeechModel::transcriber()
{
    return m_whisper;
}

bool WhisperSpeechModel::isLoaded() const
{
    return m_whisper->isLoaded();
}

void WhisperSpeechModel::setLanguage(const QString &code)
{
    m_whisper->setLanguage(code);
}

void WhisperSpeechModel::setVocabularyPrompt(const std::optional<QString> &prompt)
{
    m_whisper->setVocabularyPrompt(prompt);
}

QCoro::Task<> WhisperSpeechModel::load(Progress progress, Preparing preparing, CancelToken cancel)
{
    // The recogniser stays alive for the whole load, even if the model drops this wrapper.
    const std::shared_ptr<WhisperTranscriber> whisper = m_whisper;
    co_await whisper->load(std::move(progress), std::move(preparing), std::move(cancel));
}
