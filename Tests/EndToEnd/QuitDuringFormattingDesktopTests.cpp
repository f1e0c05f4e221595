// A quit while the formatter holds its answer, as a logout or `kill` does it: the real parlo,
// signed in to a stand-in of the vendor service on 127.0.0.1 that holds the formatting answer,
// gets SIGTERM while it formats. The dictation is in History with the note that says it was
// kept, its words are on the clipboard (kept by the desktop's clipboard manager once Parlo is
// gone), and the next start says so, once.
#include "AppModel.h"
#include "Dictation/DictationController.h"
#include "Support/AccessibleReading.h"
#include "Support/EndToEndFixture.h"
#include "Support/PulseTesting.h"
#include "Support/StandInClipboardManager.h"

#include <QSettings>

#include <iostream>

namespace {

using namespace DictationDesktop;
using namespace DictationDesktop::Derivative;
using PulseTesting::waitUntil;

class QuitDuringFormatting : public EndToEndFixture
{
protected:
    void SetUp() override
    {
        EndToEndFixture::SetUp();
        ASSERT_TRUE(manager.running()) << "another clipboard manager runs on the display";
        ASSERT_TRUE(target.ready()) << "the target window did not start";
        ASSERT_TRUE(announcements.listening());
    }

    bool keptKeyStored() const
    {
        return QSettings(parlo->settingsFile(), QSettings::IniFormat)
            .contains(AppModel::keptAtQuitKey);
    }

    StandInClipboardManager manager;
    TargetWindow target;
    AccessibleReading::Announcements announcements;
};

TEST_F(QuitDuringFormatting, TheDictationIsKeptInHistoryAndOnTheClipboardAndSaidOnceAtTheNextStart)
{
    // Every formatting request is held until the service goes.
    for (int i = 0; i < 4; ++i)
        server.fault(QStringLiteral("/v1/complete"), FakeParloServer::Fault::held);
    ASSERT_TRUE(startParlo()) << seen();
    ASSERT_TRUE(target.focus(QStringLiteral("text")));
    ASSERT_TRUE(dictateUntilHeard(spokenClip(spoken))) << seen();
    ASSERT_TRUE(history().isEmpty()) << "formatting is held: nothing is finished yet";

    const std::optional<int> status = parlo->terminate();
    ASSERT_TRUE(status) << "parlo did not end, or crashed\n" << seen();
    EXPECT_EQ(*status, 0) << seen();

    const DictationRecords records = history();
    ASSERT_EQ(records.size(), 1) << seen();
    const DictationRecord &kept = records.front();
    EXPECT_EQ(kept.note, DictationController::keptAtQuitNote());
    EXPECT_FALSE(kept.output.isEmpty());
    EXPECT_FALSE(kept.transcript.isEmpty());
    EXPECT_EQ(manager.kept(), kept.output) << "the words were not on the clipboard at the end";
    EXPECT_EQ(target.text(QStringLiteral("text")).value_or(QStringLiteral("?")), QString())
        << "nothing was typed";
    EXPECT_TRUE(keptKeyStored());

    // The next start says so, once: the mark that makes it say so is gone with the saying (a later
    // start finds none).
    ASSERT_TRUE(parlo->start()) << seen();
    EXPECT_TRUE(
        waitUntil([&] { return announcements.heard().contains(AppModel::keptAtQuitMessage()); },
                  std::chrono::seconds(20)))
        << qPrintable(announcements.heard().join(QStringLiteral(" | "))) << "\n"
        << seen();
    EXPECT_TRUE(waitUntil([&] { return !keptKeyStored(); }, std::chrono::seconds(10)));
    // The record stays as it was kept.
    const DictationRecords after = history();
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after.front().id, kept.id);
    EXPECT_EQ(after.front().note, DictationController::keptAtQuitNote());
}

// SIGTERM while the talk key is still held: the recording ends there and the stand-in recogniser
// has the quit's time to recognise it. Recognised in time, the words are kept as above;
// otherwise a record says the words were lost. Either way nothing is lost without a trace, the
// quit is orderly and nothing is typed.
TEST_F(QuitDuringFormatting, ARecordingAtQuitIsRecognisedAndKeptOrSaidToBeLost)
{
    ASSERT_TRUE(startParlo()) << seen();
    ASSERT_TRUE(target.focus(QStringLiteral("text")));
    // A first dictation, typed, so that the recogniser is surely loaded.
    answerNext({QStringLiteral("First.")});
    ASSERT_TRUE(dictateUntilHeard(spokenClip(spoken))) << seen();
    ASSERT_TRUE(waitUntil([&] { return history().size() == 1; }, std::chrono::seconds(20)))
        << seen();
    ASSERT_TRUE(waitUntil(
        [&] { return !target.text(QStringLiteral("text")).value_or(QString()).isEmpty(); },
        std::chrono::seconds(20)))
        << seen();
    const QString typedBefore = *target.text(QStringLiteral("text"));
    const QUuid typed = history().front().id;
    for (int i = 0; i < 4; ++i)
        server.fault(QStringLiteral("/v1/complete"), FakeParloServer::Fault::held);

    keyboard.rightControl(true);
    const bool played
        = PulseTesting::playInto(QStringLiteral("parlo_mic_feed"), spokenClip(spoken));
    const std::optional<int> status = parlo->terminate();
    keyboard.rightControl(false);
    ASSERT_TRUE(played) << "the clip could not be played";
    ASSERT_TRUE(status) << "parlo did not end, or crashed\n" << seen();
    EXPECT_EQ(*status, 0) << seen();

    const DictationRecords records = history();
    ASSERT_EQ(records.size(), 2) << seen();
    const DictationRecord &kept = records.front().id == typed ? records.back() : records.front();
    if (kept.note == DictationController::keptAtQuitNote()) {
        EXPECT_FALSE(kept.transcript.isEmpty());
        EXPECT_FALSE(kept.output.isEmpty());
        EXPECT_EQ(manager.kept(), kept.output) << "the words were not on the clipboard at the end";
    } else {
        EXPECT_EQ(kept.note, DictationController::unrecognisedAtQuitNote()) << seen();
        EXPECT_TRUE(kept.transcript.isEmpty());
        EXPECT_TRUE(kept.audioSeconds && *kept.audioSeconds > 1.0);
        std::cout << "[ NOTE ] not recognised within the quit's time on this machine now\n";
    }
    EXPECT_EQ(target.text(QStringLiteral("text")).value_or(QStringLiteral("?")), typedBefore)
        << "nothing more was typed";
    EXPECT_TRUE(keptKeyStored());
}

} // namespace
