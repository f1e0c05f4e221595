#pragma once

// Where the recognisers come from, for tests: each model it makes is a FakeSpeechModel that
// loads in `loadSeconds` (kept in `made`, the newest last); the files are on disk as
// `downloaded` says; the stand-in takes a second on the clock, then fails when `standInFails`
// or gives `systemRecognizer`.

#include "Model/SpeechModel.h"
#include "Support/Async.h"
#include "Support/FakeSpeechModel.h"
#include "Support/FakeTranscriber.h"

#include <vector>

class FakeSpeechModels : public SpeechModels
{
public:
    explicit FakeSpeechModels(std::shared_ptr<Clock> clock)
        : clock(clock), systemRecognizer(std::make_shared<FakeTranscriber>(clock))
    { }

    std::shared_ptr<SpeechModel> make(const QString &variant,
                                      const std::optional<QString> &prompt) override
    {
        auto model = std::make_shared<FakeSpeechModel>(variant, prompt, clock);
        model->loadSeconds = loadSeconds;
        made.push_back(model);
        return model;
    }
    bool isDownloaded(const QString &) override { return downloaded; }
    QCoro::Task<std::shared_ptr<Transcriber>> prepareStandIn() override
    {
        ++standInPreparations;
        const auto clock = this->clock;
        const bool fails = standInFails;
        const std::shared_ptr<Transcriber> recognizer = systemRecognizer;
        co_await Async::sleep(1, {}, clock);
        if (fails)
            throw FakeSpeechModel::LoadError(QStringLiteral("no model"));
        co_return recognizer;
    }

    std::shared_ptr<Clock> clock;
    std::vector<std::shared_ptr<FakeSpeechModel>> made;
    double loadSeconds = 10;
    bool downloaded = false;
    int standInPreparations = 0;
    bool standInFails = false;
    std::shared_ptr<FakeTranscriber> systemRecognizer;
};
