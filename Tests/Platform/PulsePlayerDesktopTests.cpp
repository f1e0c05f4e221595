// The sound-file player against the headless desktop's sound server.

#include "Platform/PulsePlayer.h"
#include "Speech/WAVFile.h"
#include "Support/Files.h"
#include "Support/PulseTesting.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace PulseTesting;

namespace {

// Playback streams of this process's player on any sink.
int playbackStreams()
{
    const QString inputs = pactl({"list", "short", "sink-inputs"}).value_or(QString());
    int count = 0;
    // The short listing gives each stream one line that includes its sample format, so only
    // float32le streams are counted.
    for (const QString &line : inputs.split('\n', Qt::SkipEmptyParts))
        if (line.contains("float32le"))
            ++count;
    return count;
}

TEST(PulsePlayer, RefusesWhatIsNoSoundFile)
{
    QTemporaryDir temp;
    const QString text = temp.filePath("notes.wav");
    ASSERT_TRUE(Files::writeAtomically(text, "not a sound"));
    const QString fifo = temp.filePath("pipe.wav");
    // Nobody opens this pipe for writing, so a plain blocking open for reading would hang the
    // test.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    PulsePlayer player;
    for (const QString &path : {temp.filePath("missing.wav"), text, fifo, temp.path()}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(player.play(path)); // never waits on the FIFO
        EXPECT_FALSE(player.isPlaying());
    }
    EXPECT_EQ(playbackStreams(), 0);
}

TEST(PulsePlayer, StopAndANewPlayEndTheStreamBefore)
{
    QTemporaryDir temp;
    const QString path = temp.filePath("tone.wav");
    // Three seconds at 16 kHz, 48000 samples, so that the tone is still playing while the streams
    // are counted.
    std::vector<float> samples(16000 * 3);
    // A square wave with a period of 40 samples: 16000 / 40 = 400 Hz.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = i % 40 < 20 ? 0.2f : -0.2f;
    WAVFile::write(samples, path, 16000);

    PulsePlayer player;
    ASSERT_TRUE(player.play(path));
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(playbackStreams(), 1);
    // The first tone has not run out yet; a count of 1, not 2, shows its stream was ended.
    ASSERT_TRUE(player.play(path));
    EXPECT_EQ(playbackStreams(), 1);
    player.stop();
    EXPECT_FALSE(player.isPlaying());
    // Asked once, without waiting: the stream must be gone from the server when stop returns.
    EXPECT_EQ(playbackStreams(), 0);
    player.stop(); // nothing playing: nothing to do
}

} // namespace
