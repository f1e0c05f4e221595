#pragma once

// The common ground of the end-to-end desktop tests: the real parlo executable signed in to a
// stand-in of the vendor service on 127.0.0.1 (no Whisper model, so the PocketSphinx recogniser
// stands in), the talk key pressed through XTest while a spoken clip plays into the microphone,
// and a clipboard of the user's own that a paste may borrow only for a moment.

#include "Store/HistoryStore.h"
#include "Support/DictationDesktop.h"
#include "Support/FakeParloServer.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

class EndToEndFixture : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the application: right Control talks, setup done, signed in, every transcript
    // formatted by the service; `adjust` changes these settings first. Started as at login unless
    // other `arguments` are given (none: as `make run`, its main window shown).
    bool startParlo(const std::function<void(TesselSettings &)> &adjust = {},
                    const QStringList &arguments = {QStringLiteral("--login-item")});
    // An adjustment for startParlo: one formatting request per dictation, none made while
    // speaking, so that a case knows which answer a request waits for.
    static void formatOnceADictation(TesselSettings &settings)
    {
        settings.transcribeWhileSpeaking = false;
    }

    // The service's next formatting answer: `pieces`, prose and mathematics by turns.
    void answerNext(const QStringList &pieces);

    // Holds the talk key while the clip plays into the microphone, then lets it go.
    void dictate(const std::vector<int16_t> &clip);
    // Dictates until the service is asked to format (4 tries at most): until the stand-in
    // recogniser has loaded, a press is refused.
    bool dictateUntilHeard(const std::vector<int16_t> &clip);

    // What the service was asked and what the application printed, for failure messages.
    std::string seen();
    DictationRecords history() const;
    size_t completions() const;

    const QString email = QStringLiteral("dictating.user@example.com");
    const QString userClipboard = QStringLiteral("what the user copied before");
    FakeParloServer server;
    DictationDesktop::Keyboard keyboard;
    std::unique_ptr<DictationDesktop::ParloProcess> parlo;
};
