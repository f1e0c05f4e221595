#pragma once

// An application model on test doubles and virtual time, for the tests of what the model shows
// of the controller's state and of what it learns from an edit. The model reacts to a published
// state one turn later: `enter` publishes a state and lets that turn run.

#include "App/DictationController.h"
#include "AppModel.h"
#include "Support/ControllerFixture.h"
#include "Support/FakeHotkeyProvider.h"
#include "Support/FakeSpeechModel.h"
#include "Support/LoopbackNetworkAccessManager.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class ModelPresentation : public ::testing::Test
{
public:
    explicit ModelPresentation(bool panels = false)
    {
        AppModel::Services s;
        s.clock = clock;
        s.dataDirectory = folder.path();
        s.defaults = std::make_shared<QSettings>(folder.filePath(QStringLiteral("defaults.conf")),
                                                 QSettings::IniFormat);
        s.recorder = recorder;
        s.hotkeys = hotkeys;
        s.inserter = inserter;
        s.frontmostApp = frontmost;
        s.speaker = std::make_shared<FakeSpeaker>();
        s.muter = std::make_shared<FakeSoundMuter>();
        s.speechModel = [this](const QString &, const std::optional<QString> &) {
            return std::make_shared<FakeSpeechModel>(clock);
        };
        s.speechModelDownloaded = [](const QString &) { return true; };
        s.sessionToken = [] { return std::optional<QString>(); };
        s.storedAPIKey = [](bool) { return std::optional<QString>(); };
        s.resolveAPIKey = [](bool, const QString &) { return std::optional<QString>(); };
        s.network = std::make_shared<LoopbackNetworkAccessManager>();
        s.panels = panels;
        s.announce = [this](const QString &text) { announced.append(text); };
        model = std::make_unique<AppModel>(std::move(s));
    }
    ~ModelPresentation() override
    {
        model.reset();
        VirtualClock::settle();
    }

    DictationController &controller() { return model->controller(); }
    ControllerInternals internals() { return ControllerInternals {controller()}; }
    // Publishes a state; the model reacts one turn later.
    void enter(const DictationState &state)
    {
        internals().setState(state);
        VirtualClock::settle();
    }
    void advance(double seconds)
    {
        clock->advance(seconds);
        VirtualClock::settle();
    }

    QTemporaryDir folder;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeHotkeyProvider> hotkeys = std::make_shared<FakeHotkeyProvider>();
    std::shared_ptr<FakeTextInserter> inserter = std::make_shared<FakeTextInserter>(clock);
    std::shared_ptr<FakeFrontmostAppProvider> frontmost
        = std::make_shared<FakeFrontmostAppProvider>();
    QStringList announced;
    std::unique_ptr<AppModel> model;
};
