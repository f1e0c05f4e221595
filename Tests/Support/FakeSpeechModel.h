/*
 * Records what is asked of a speech model and lets a clock decide when loading ends. A load keeps
 * its callbacks, waits, then throws LoadError or marks the model loaded; the two setters only
 * append to lists. The model and its transcriber share one clock, so advancing it moves both.
 */
#pragma once

// The speech model's double: its load waits `loadSeconds` on the clock, then fails with
// `failure` when set; a test reports progress and preparing through the callbacks it keeps.

#include "Model/SpeechModel.h"
#include "Support/Async.h"
#include "Support/Error.h"
#include "Support/FakeTranscriber.h"

#include <QStringList>
#include <vector>

class FakeSpeechModel : public SpeechModel
{
public:
    class LoadError : public TesselError
    {
    public:
        explicit LoadError(QString text) : m_text(std::move(text)) { }
        QString description() const override { return m_text; }

    private:
        QString m_text;
    };

    // The transcriber takes the member m_clock because the parameter has been moved from by then,
    // so m_clock must stay declared before m_transcriber. A null prompt still makes one entry in
    // prompts.
    FakeSpeechModel(QString variant, std::optional<QString> prompt, std::shared_ptr<Clock> clock)
        : variant(std::move(variant)), prompts {std::move(prompt)}, m_clock(std::move(clock)),
          m_transcriber(std::make_shared<FakeTranscriber>(m_clock))
    { }

    std::shared_ptr<Transcriber> transcriber() override { return m_transcriber; }
    bool isLoaded() const override { return loaded; }
    void setLanguage(const QString &code) override { languages.append(code); }
    void setVocabularyPrompt(const std::optional<QString> &prompt) override
    {
        prompts.push_back(prompt);
    }
    QCoro::Task<> load(Progress progress, Preparing preparing, CancelToken cancel) override
    {
        ++loads;
        this->progress = progress;
        this->preparing = preparing;
        // Copied before the wait: changing loadSeconds or failure while a load is waiting affects
        // later loads only.
        const auto clock = m_clock;
        const double seconds = loadSeconds;
        const std::optional<QString> failure = this->failure;
        co_await Async::sleep(seconds, cancel, clock);
        if (failure)
            throw LoadError(*failure);
        // Reached only when the wait was neither cancelled nor followed by a failure.
        loaded = true;
    }

    QString variant;
    std::vector<std::optional<QString>> prompts; // the one it was made with, then each change
    QStringList languages;
    double loadSeconds = 10;
    std::optional<QString> failure;
    bool loaded = false;
    int loads = 0;
    Progress progress;
    Preparing preparing;

private:
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<FakeTranscriber> m_transcriber;
};
