#pragma once

// A dictation controller wired to the shared test doubles on virtual time, for every controller
// test file:
//
//   class Lifecycle : public ControllerFixture {};
//   TEST_F(Lifecycle, HeldKey)
//   {
//       recorder->recordings = {FakeRecorder::speechLike(1.0)};
//       send(HotkeyEvent::pressed(DictationMode::autoDetect));
//       advance(1.0);
//       send(HotkeyEvent::released(DictationMode::autoDetect));
//       EXPECT_EQ(describe(controller->state()), "transcribing(auto)");
//   }
//
// Situations are made through the controller's public operations and the doubles, and checked
// by what a caller sees: its signals and state, the doubles' calls, History.

#include "AsyncTesting.h"
#include "Dictation/DictationController.h"
#include "FakeDictationHost.h"
#include "FakeEditWatcher.h"
#include "FakeFormatter.h"
#include "FakeFrontmostAppProvider.h"
#include "FakeRecorder.h"
#include "FakeSampleSink.h"
#include "FakeSoundMuter.h"
#include "FakeSpeaker.h"
#include "FakeTextInserter.h"
#include "FakeTranscriber.h"
#include "Store/CorrectionStore.h"
#include "Store/HistoryStore.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

class ControllerFixture : public ::testing::Test
{
public:
    ControllerFixture();
    ~ControllerFixture() override;

    // Builds the controller again, on the same doubles, keeping to `limits`; with `frontmostApp`
    // (the real window system) in place of the fake frontmost application when one is given.
    void rebuild(const DictationController::Limits &limits,
                 std::shared_ptr<FrontmostAppProvider> frontmostApp = nullptr);
    // Hands the settings to the controller, changed by `change`.
    void changeSettings(const std::function<void(TesselSettings &)> &change);
    // A whole dictation through the talk key: the key is held `seconds` over speech the
    // transcriber hears as `words`, then the work runs to its end.
    void dictate(const QString &words, DictationMode mode = DictationMode::autoDetect,
                 double seconds = 1.0);
    // A dictation of `words` the host does not let Parlo type: its words wait on the clipboard
    // as the controller's placement. The key goes up at once, so no time passes on the clock.
    void leaveOnClipboard(const QString &words);
    // Runs the event loop until the work under way now (processing, paste again) has ended.
    void finishWork();
    // No work is under way.
    bool workDone() const;

    // Hands the event to the controller, then lets posted work (a resumed queued press, a
    // task woken by a cancellation, the answer of a press's window look-up unless the window
    // system is held) run.
    void send(const HotkeyEvent &event);
    // Moves virtual time on; timers fire at their exact due times.
    void advance(double seconds);
    // Lets posted work run, and waits for the press's window look-up to be taken unless the
    // fake window system holds its answer.
    void settleLookUp();
    // Runs the pending events of the main thread.
    static void settle();
    // Runs posted work until `reached` holds (an answer from a look-up's thread may come first);
    // false when it never does.
    static bool reach(const std::function<bool()> &reached);

    // describe() of every state the controller announced, in order.
    QStringList stateLog() const;
    // The current state, described.
    QString state() const { return describe(controller->state()); }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>(clock);
    std::shared_ptr<FakeFormatter> formatter = std::make_shared<FakeFormatter>(clock);
    std::shared_ptr<FakeTextInserter> inserter = std::make_shared<FakeTextInserter>(clock);
    std::shared_ptr<FakeFrontmostAppProvider> frontmost
        = std::make_shared<FakeFrontmostAppProvider>();
    std::shared_ptr<FakeEditWatcher> editWatcher = std::make_shared<FakeEditWatcher>();
    std::shared_ptr<FakeSampleSink> sampleSink = std::make_shared<FakeSampleSink>();
    std::shared_ptr<FakeSoundMuter> muter = std::make_shared<FakeSoundMuter>();
    std::shared_ptr<FakeSpeaker> speaker = std::make_shared<FakeSpeaker>();
    std::shared_ptr<FakeDictationHost> host = std::make_shared<FakeDictationHost>();
    QTemporaryDir historyFolder;
    std::shared_ptr<HistoryStore> history;
    std::unique_ptr<DictationController> controller;
    QList<DictationState> states; // every announced state

    // What History's file holds once the controller's writes, left to the stores' worker, landed.
    DictationRecords storedRecords() const
    {
        history->waitForWrites();
        return HistoryStore(historyFolder.path()).load(); // newest first
    }

    // From the next look-up on, the focused field tells whether it takes text (unknown when
    // absent) and the text before its cursor.
    void focusField(std::optional<bool> takesText, std::optional<QString> before = std::nullopt);

    // The user's corrections, given to the controller built next (none by default).
    std::shared_ptr<CorrectionStore> corrections;
};
