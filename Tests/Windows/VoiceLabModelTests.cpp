/*
 * Runs VoiceLabModel with a fake recorder, a fake player and a virtual clock, so takes of a chosen
 * length and the thirty-second limit need neither sound nor waiting. A test hands samples to the
 * recorder, drives the model with calls such as start, stop and next, then compares the model's
 * answers with the store and the files in the recordings folder. The queue sets the flow: its
 * first phrase is the one to read, and next drops it if it has a clip or moves it to the end if
 * not.
 */
#include "Support/FakeFailure.h"
#include "VoiceLabFixture.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

QStringList ids(const QList<VoiceLabStore::Phrase> &phrases)
{
    QStringList result;
    for (const VoiceLabStore::Phrase &p : phrases)
        result.append(p.id);
    return result;
}

// Members are built in the order declared: the model needs the services of `f`, and `order` is
// read before a test records anything, so it holds all four ids. Destruction runs backwards, so
// the model goes before the fixture.
class VoiceLabModelTest : public ::testing::Test
{
protected:
    VoiceLabFixture f;
    std::unique_ptr<VoiceLabModel> lab = std::make_unique<VoiceLabModel>(f.services());
    QStringList order = ids(lab->store().remaining()); // anna's own order of the phrases
};

TEST_F(VoiceLabModelTest, OpensOnTheSpeakersQueue)
{
    EXPECT_EQ(ids(lab->queue()), order);
    EXPECT_EQ(order.size(), 4);
    EXPECT_EQ(lab->recordedCount(), 0);
    EXPECT_EQ(lab->phraseCount(), 4);
    EXPECT_FALSE(lab->isRecording());
    EXPECT_FALSE(lab->currentClip());
    EXPECT_FALSE(lab->message());
    EXPECT_EQ(lab->proposedExportName(), u"Parlo Voice Lab anna.zip"_qs);

    // A new window shows only the phrases still without a recording, in the same order.
    f.record(*lab, 1);
    lab = std::make_unique<VoiceLabModel>(f.services());
    EXPECT_EQ(ids(lab->queue()), order.mid(1));
    EXPECT_EQ(lab->recordedCount(), 1);
}

// The limit is inclusive: exactly 0.6 seconds is kept, a sample less is not.
TEST_F(VoiceLabModelTest, KeepsRecordingsOfAtLeastSixTenthsOfASecond)
{
    struct Case
    {
        size_t samples;
        bool kept;
    };
    // At 16000 samples a second, 0.6 s is 9600 samples, so 9599 and 9600 lie on either side of the
    // limit.
    for (const Case c : {Case {9599, false}, Case {9600, true}, Case {0, false}}) {
        SCOPED_TRACE(c.samples);
        // A fixture for each case: the clip kept for 9600 samples would otherwise still be there
        // when the last case expects no files.
        VoiceLabFixture fx;
        VoiceLabModel model(fx.services());
        const QStringList order = ids(model.queue());
        fx.recorder->recordings = {std::vector<float>(c.samples, 0.2f)};
        model.start();
        EXPECT_TRUE(model.isRecording());
        model.stop();
        EXPECT_FALSE(model.isRecording());
        EXPECT_EQ(model.currentClip().has_value(), c.kept);
        EXPECT_EQ(model.recordedCount(), c.kept ? 1 : 0);
        EXPECT_EQ(model.message(),
                  c.kept ? std::nullopt
                         : std::optional(u"That was too short. Press Space and read the whole "
                                         "phrase."_qs));
        EXPECT_EQ(ids(model.queue()), order); // the phrase stays first until Next
        EXPECT_EQ(QDir(fx.folder).entryList({u"*.wav"_qs}).size(), c.kept ? 1 : 0);
    }
}

TEST_F(VoiceLabModelTest, EndsARecordingAtThirtySeconds)
{
    // One second more than the limit, so that the file size checked below shows the cut: 31 s go
    // in, 30 s are saved.
    f.recorder->recordings = {FakeRecorder::speechLike(31)};
    lab->start();
    EXPECT_EQ(f.clock->pendingTimers(), 1);
    f.clock->advance(29.99);
    VirtualClock::settle();
    EXPECT_TRUE(lab->isRecording());
    f.clock->advance(0.01);
    VirtualClock::settle();
    EXPECT_FALSE(lab->isRecording());
    EXPECT_EQ(f.recorder->stops, 1);
    // Asserted because the size check dereferences the clip. Thirty seconds are 30 × 16000 samples
    // of 2 bytes, 960000 bytes, and the WAV header adds 44, which makes 960044.
    ASSERT_TRUE(lab->currentClip());
    // Saved like any other, and never longer than the limit.
    EXPECT_EQ(QFileInfo(f.path(lab->currentClip()->file)).size(), 44 + 30 * 16000 * 2);

    // Stopping by hand cancels the limit.
    f.recorder->recordings = {FakeRecorder::speechLike(2)};
    lab->start();
    lab->stop();
    EXPECT_EQ(f.clock->pendingTimers(), 0);
}

// With the phrases numbered 0 to 3, the queue is 1 2 3 0 after the skip, 2 3 0 once phrase 1 is
// recorded and left, and empty at the end.
TEST_F(VoiceLabModelTest, SkipMovesThePhraseToTheEndAndNextRemovesARecordedOne)
{
    lab->next();
    EXPECT_EQ(ids(lab->queue()), order.mid(1) + order.mid(0, 1));

    f.record(*lab, 1);
    const AudioSubset::Clip first = *lab->currentClip();
    EXPECT_EQ(first.itemId, order[1]);
    EXPECT_EQ(lab->recordedCount(), 1);

    // Record again replaces the clip: the count stays.
    f.record(*lab, 2);
    // The takes last 1 s and 2 s, yet the clips compare equal, so code that watches currentClip
    // alone cannot tell that the audio has changed.
    EXPECT_EQ(lab->currentClip(), first);
    EXPECT_EQ(lab->recordedCount(), 1);
    EXPECT_EQ(lab->store().clips().size(), 1);

    lab->next();
    EXPECT_EQ(ids(lab->queue()), (QStringList {order[2], order[3], order[0]}));
    EXPECT_FALSE(lab->currentClip());

    // Next and Skip do nothing while recording.
    f.recorder->recordings = {FakeRecorder::speechLike(1)};
    lab->start();
    lab->next();
    EXPECT_EQ(lab->queue().first().id, order[2]);
    lab->stop();

    for (int i = 0; i < 3; ++i) {
        // The first pass finds the clip kept by the stop above and only moves on. The other two
        // passes record first, which brings the count from 2 to 4.
        if (!lab->currentClip())
            f.record(*lab, 1);
        lab->next();
    }
    EXPECT_TRUE(lab->queue().isEmpty());
    EXPECT_EQ(lab->recordedCount(), 4);
    // Nothing is left to record.
    lab->start();
    EXPECT_FALSE(lab->isRecording());
    lab->next();
    EXPECT_TRUE(lab->queue().isEmpty());
}

TEST_F(VoiceLabModelTest, SkippingTheOnlyPhraseKeepsItShown)
{
    for (int i = 0; i < 3; ++i) {
        f.record(*lab, 1);
        lab->next();
    }
    ASSERT_EQ(lab->queue().size(), 1);
    const QString last = lab->queue().first().id;
    // Moving the only entry to the end makes it first again, so the queue must neither empty nor
    // change.
    lab->next();
    EXPECT_EQ(ids(lab->queue()), QStringList {last});
}

TEST_F(VoiceLabModelTest, StartingClearsTheMessageAndStopsThePlayback)
{
    // 0.2 s is 3200 samples, under the 9600 needed, so this take leaves a message. The next one is
    // long enough to be played.
    f.record(*lab, 0.2);
    ASSERT_TRUE(lab->message());
    f.record(*lab, 1);
    lab->play();
    EXPECT_TRUE(f.player->playing);

    f.recorder->recordings = {FakeRecorder::speechLike(1)};
    lab->start();
    EXPECT_FALSE(lab->message());
    EXPECT_FALSE(f.player->playing);
    EXPECT_EQ(f.player->stops, 1);
    lab->stop();
}

TEST_F(VoiceLabModelTest, PlaysTheCurrentClipOnly)
{
    lab->play();
    EXPECT_TRUE(f.player->played.isEmpty());
    f.record(*lab, 1);
    lab->play();
    EXPECT_EQ(f.player->played, QStringList {f.path(lab->currentClip()->file)});
    EXPECT_TRUE(f.player->playing);

    // A clip that cannot be opened is silent and says nothing.
    QFile::remove(f.path(lab->currentClip()->file));
    lab->play();
    // The player was still playing from the call before, so a clip that fails to open must end
    // that state too.
    EXPECT_FALSE(f.player->playing);
    EXPECT_FALSE(lab->message());
}

TEST_F(VoiceLabModelTest, ReportsAMicrophoneThatCannotStart)
{
    f.recorder->startFailure = FakeFailure::make(u"No microphone input available"_qs);
    lab->start();
    EXPECT_FALSE(lab->isRecording());
    EXPECT_EQ(lab->message(), u"The microphone isn't available: No microphone input available"_qs);
    // A failed start must not leave the thirty-second limit running, as there is no recording for
    // it to end.
    EXPECT_EQ(f.clock->pendingTimers(), 0);
}

// The phrase keeps its earlier clip when a new one cannot be saved.
TEST_F(VoiceLabModelTest, ReportsARecordingThatCannotBeSaved)
{
    f.record(*lab, 1);
    const auto earlier = lab->currentClip();
    ASSERT_TRUE(earlier);
    // mkpath cannot make a folder where a file of that name exists, so the manifest goes first.
    // The folder in its place then makes the next save fail.
    QFile::remove(f.path(u"manifest.jsonl"_qs));
    QDir().mkpath(f.path(u"manifest.jsonl"_qs));
    f.record(*lab, 1);
    EXPECT_EQ(lab->message(),
              u"Couldn't save the recording: The file “manifest.jsonl” couldn’t be saved: Not a "
              u"regular file."_qs);
    EXPECT_EQ(lab->currentClip(), earlier);
}

TEST_F(VoiceLabModelTest, FollowsTheLevelOnlyWhileRecording)
{
    f.recorder->hear(FakeRecorder::tone(0.1, 0.5f));
    EXPECT_EQ(lab->level()->value(), 0.0f);
    lab->start();
    f.recorder->hear(FakeRecorder::tone(0.1, 0.5f));
    EXPECT_NEAR(lab->level()->value(), 0.5f, 0.01);
    lab->stop();
    EXPECT_EQ(lab->level()->value(), 0.0f);
    f.recorder->onLevel(0.7f); // a report still under way when the recording ended
    EXPECT_EQ(lab->level()->value(), 0.0f);
}

TEST_F(VoiceLabModelTest, ExportsToTheChosenZipFile)
{
    f.record(*lab, 1);
    lab->next();
    f.record(*lab, 1);
    lab->exportRecordings();
    EXPECT_EQ(f.proposedNames, QStringList {u"Parlo Voice Lab anna.zip"_qs});
    EXPECT_FALSE(lab->message()); // cancelled: nothing happens

    const QString target = f.temp.filePath(u"lab.zip"_qs);
    f.exportAnswer = target;
    lab->exportRecordings();
    EXPECT_EQ(lab->message(), u"Exported 2 recordings."_qs);
    const auto entries = zipEntries(target);
    // This is the clip of order[1], as next has not been called since it was recorded. The clip of
    // order[0] is exported as well: leaving the queue does not take a recording out of the store.
    const QString wav = u"VoiceLab/"_qs + lab->currentClip()->file;
    EXPECT_EQ(
        entries.keys(),
        (QStringList {u"VoiceLab/"_qs, u"VoiceLab/manifest.jsonl"_qs,
                      u"VoiceLab/"_qs + order[0] + u"__anna.wav"_qs,
                      u"VoiceLab/"_qs + order[1] + u"__anna.wav"_qs, u"VoiceLab/speaker.txt"_qs}));
    EXPECT_EQ(entries.value(wav), Files::read(f.path(lab->currentClip()->file)));

    f.exportAnswer = f.temp.path();
    lab->exportRecordings();
    EXPECT_EQ(lab->message(),
              u"Couldn't export: “%1” is a folder. Choose a file name for the archive."_qs.arg(
                  QFileInfo(f.temp.path()).fileName()));
}

TEST_F(VoiceLabModelTest, DeleteAllLeavesNoRecordingBehind)
{
    f.record(*lab, 1);
    lab->next();
    f.record(*lab, 1);
    // The manifest does not list this file, so deleting only the listed clips would leave it
    // behind.
    ASSERT_TRUE(Files::writeAtomically(f.path(u"p9__anna.wav"_qs), "unlisted"));
    lab->deleteAll();
    EXPECT_EQ(lab->message(), u"All recordings deleted."_qs);
    EXPECT_EQ(lab->recordedCount(), 0);
    EXPECT_EQ(ids(lab->queue()), order);
    EXPECT_FALSE(lab->currentClip());
    EXPECT_EQ(QDir(f.folder).entryList(QDir::Files), QStringList {u"speaker.txt"_qs});
    EXPECT_EQ(lab->store().speaker(), u"anna"_qs);
}

TEST_F(VoiceLabModelTest, DeleteAllNamesWhatItCouldNotDelete)
{
    f.record(*lab, 1);
    lab->next();
    f.record(*lab, 1);
    // A folder where a clip should be cannot be removed as a file.
    const QString stuck = lab->currentClip()->file;
    // The real clip has to go first, or mkpath could not use its name. The inner folder keeps the
    // outer one from being empty, so a plain directory removal would fail on it too.
    QFile::remove(f.path(stuck));
    QDir().mkpath(f.path(stuck + u"/inside"_qs));
    lab->deleteAll();
    EXPECT_EQ(lab->message(),
              u"Not every recording could be deleted. These files are still in the folder: "_qs
                  + stuck + u"."_qs);
    // The count falls to 0 although an entry is left in the folder: it does not follow what is on
    // disk.
    EXPECT_EQ(lab->recordedCount(), 0);
}

// A closed window's model leaves no timer behind that could reach it.
TEST_F(VoiceLabModelTest, ClosingWhileRecordingStopsTheMicrophone)
{
    f.recorder->recordings = {FakeRecorder::speechLike(1)};
    lab->start();
    EXPECT_TRUE(f.recorder->recording);
    lab.reset();
    EXPECT_EQ(f.clock->pendingTimers(), 0);
    // 31 s is past the limit of 30, so a timer that had outlived the model would fire here and
    // reach a destroyed object.
    f.clock->advance(31);
    VirtualClock::settle();
}

} // namespace
