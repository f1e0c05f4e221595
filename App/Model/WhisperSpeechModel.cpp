#include "Model/WhisperSpeechModel.h"

#include "Speech/MathVocabulary.h"
#include "Speech/SystemSpeechTranscriber.h"
#include "Speech/WhisperTranscriber.h"

#include <QLocale>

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
    // The arguments are this coroutine's own copies, so they can be moved on.
    co_await whisper->load(std::move(progress), std::move(preparing), std::move(cancel));
}

std::shared_ptr<SpeechModel> WhisperSpeechModels::make(const QString &variant,
                                                       const std::optional<QString> &prompt)
{
    return std::make_shared<WhisperSpeechModel>(variant, prompt);
}

bool WhisperSpeechModels::isDownloaded(const QString &variant)
{
    return WhisperTranscriber::isDownloaded(variant);
}

QCoro::Task<std::shared_ptr<Transcriber>> WhisperSpeechModels::prepareStandIn()
{
    auto system = std::make_shared<SystemSpeechTranscriber>(QLocale(QStringLiteral("en_US")),
                                                            MathVocabulary::contextualStrings());
    co_await system->prepare();
    co_return system;
}
