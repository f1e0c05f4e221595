#include "Platform/SystemSpeaker.h"
#include <QTest>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The real event loop: the engine deletes its audio objects later, on its own thread.
bool runUntil(const std::function<bool()> &condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

namespace {

const QString longText = QStringLiteral(
    "The integral from zero to one of x squared d x equals one third, and the derivative of "
    "x cubed is three x squared. This sentence is long enough to keep speaking for a while.");

// Playback streams the sound server holds now.
int soundServerStreams()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"),
                {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    if (!pactl.waitForFinished(5000))
        return -1;
    return int(
        QString::fromUtf8(pactl.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).size());
}

// Playback streams of this process: other tests may play at the same time.
int ownStreams()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    if (!pactl.waitForFinished(5000))
        return -1;
    const QString mine
        = QStringLiteral("application.process.id = \"%1\"").arg(QCoreApplication::applicationPid());
    return int(QString::fromUtf8(pactl.readAllStandardOutput()).count(mine));
}

} // namespace

TEST(SystemSpeaker, SpeaksThroughTheSoundServerAndStops)
{
    SystemSpeaker speaker;
    EXPECT_FALSE(speaker.isSpeaking());
    speaker.stop(); // silent: nothing happens

    speaker.speak(longText);
    EXPECT_FALSE(speaker.engine().isEmpty());
    ASSERT_TRUE(runUntil([&] { return speaker.isSpeaking(); }, 10000));
    EXPECT_TRUE(runUntil([] { return soundServerStreams() > 0; }, 10000));

    speaker.stop();
    EXPECT_TRUE(runUntil([&] { return !speaker.isSpeaking(); }, 5000));
}

// A new utterance waits for the engine to report the cut-off one stopped; a stop meanwhile drops
// it, and the engine is told to stop only once.
TEST(SystemSpeaker, StopAlsoDropsTheUtteranceWaitingForTheCut)
{
    SystemSpeaker speaker;
    speaker.speak(longText);
    ASSERT_TRUE(runUntil([&] { return speaker.isSpeaking(); }, 10000));
    speaker.speak(QStringLiteral("Never heard."));
    speaker.stop();
    EXPECT_TRUE(runUntil([&] { return !speaker.isSpeaking(); }, 5000));
    // The engine has reported the stop and let go of the cut-off utterance's stream; the one
    // waiting would have been said on that report and would hold a stream of its own.
    EXPECT_TRUE(runUntil([] { return ownStreams() == 0; }, 10000));
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(speaker.isSpeaking());
}

// The engine keeps its playback stream open after an utterance unless told otherwise: the stream
// goes when the utterance ends on its own or is stopped, and the next utterance still speaks.
TEST(SystemSpeaker, ClosesItsPlaybackStreamWhenTheUtteranceEndsOrStops)
{
    SystemSpeaker speaker;
    for (const QString &text : {QStringLiteral("Two x."), QStringLiteral("Three y.")}) {
        SCOPED_TRACE(text.toStdString());
        speaker.speak(text);
        ASSERT_TRUE(runUntil([&] { return speaker.isSpeaking(); }, 10000));
        EXPECT_TRUE(runUntil([] { return ownStreams() > 0; }, 10000));
        ASSERT_TRUE(runUntil([&] { return !speaker.isSpeaking(); }, 20000));
        EXPECT_TRUE(runUntil([] { return ownStreams() == 0; }, 3000));
    }

    speaker.speak(longText);
    ASSERT_TRUE(runUntil([&] { return speaker.isSpeaking(); }, 10000));
    EXPECT_TRUE(runUntil([] { return ownStreams() > 0; }, 10000));
    speaker.stop();
    EXPECT_TRUE(runUntil([&] { return !speaker.isSpeaking(); }, 5000));
    EXPECT_TRUE(runUntil([] { return ownStreams() == 0; }, 3000));

    // After a stop the engine stays and speaks again.
    speaker.speak(QStringLiteral("Four z."));
    ASSERT_TRUE(runUntil([&] { return speaker.isSpeaking(); }, 10000));
    ASSERT_TRUE(runUntil([&] { return !speaker.isSpeaking(); }, 20000));
    EXPECT_TRUE(runUntil([] { return ownStreams() == 0; }, 3000));
}

// With a voice installed nothing is missing; with no speech engine at all (no plugins found),
// the speaker says which package brings a voice and speaks nothing. Engines are found once per
// process, so the second half runs in a child of this executable that finds no plugins.
TEST(SystemSpeaker, SaysWhatToInstallWhenNoVoiceIsThere)
{
    static const char *const withoutPlugins = "PARLO_TEST_SPEAKER_WITHOUT_PLUGINS";
    if (qEnvironmentVariableIsSet(withoutPlugins)) {
        QCoreApplication::setLibraryPaths({qEnvironmentVariable(withoutPlugins)});
        SystemSpeaker speaker;
        const std::optional<QString> missing = speaker.missingVoice();
        ASSERT_TRUE(missing);
        EXPECT_TRUE(missing->contains(QLatin1String("qt6-speech-flite-plugin")))
            << missing->toStdString();
        speaker.speak(longText);
        EXPECT_FALSE(speaker.isSpeaking());
        EXPECT_TRUE(speaker.engine().isEmpty());
        return;
    }

    SystemSpeaker speaker;
    EXPECT_EQ(speaker.missingVoice(), std::nullopt)
        << "no voice: sudo apt-get install qt6-speech-flite-plugin";

    QTemporaryDir noPlugins;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(withoutPlugins), noPlugins.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=SystemSpeaker.SaysWhatToInstallWhenNoVoiceIsThere")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
}
