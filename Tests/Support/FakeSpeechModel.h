#pragma once

// A speech model for tests: its recogniser is a FakeTranscriber, it remembers the language and
// vocabulary prompt it was told, and its load ends at once (or fails with `loadFailure`).

#include "Model/SpeechModel.h"
#include "FakeTranscriber.h"

#include <QStringList>
#include <stdexcept>

class FakeSpeechModel : public SpeechModel
{
public:
    explicit FakeSpeechModel(std::shared_ptr<Clock> clock = Clock::real())
        : recogniser(std::make_shared<FakeTranscriber>(std::move(clock)))
    { }

    std::shared_ptr<Transcriber> transcriber() override { return recogniser; }
    bool isLoaded() const override { return loaded; }
    void setLanguage(const QString &code) override { languages.append(code); }
    void setVocabularyPrompt(const std::optional<QString> &prompt) override
    {
        prompts.append(prompt);
    }
    QCoro::Task<> load(Progress progress, Preparing preparing, CancelToken cancel) override
    {
        Q_UNUSED(cancel);
        ++loads;
        if (progress)
            progress(1);
        if (preparing)
            preparing();
        if (!loadFailure.isEmpty())
            throw std::runtime_error(loadFailure.toStdString());
        loaded = true;
        co_return;
    }

    std::shared_ptr<FakeTranscriber> recogniser;
    bool loaded = false;
    QString loadFailure;
    int loads = 0;
    QStringList languages;
    QList<std::optional<QString>> prompts;
};
