// Recording from the headless desktop's sound server: a tone played into the microphone feed or
// written to the pipe source comes back at 16 kHz with its level, length and values intact.
#include "Platform/Pulse/PulseError.h"
#include "Platform/Pulse/PulseServer.h"
#include "Platform/PulseRecorder.h"
#include "Support/PulseTesting.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <pulse/pulseaudio.h>
#include <signal.h>

using namespace PulseTesting;

namespace {

// Index of the first sample that is not silence, or the size when there is none.
size_t firstSound(const std::vector<float> &samples)
{
    return size_t(
        std::find_if(samples.begin(), samples.end(), [](float x) { return std::abs(x) > 1e-4f; })
        - samples.begin());
}

std::vector<float> asFloats(const std::vector<int16_t> &samples)
{
    std::vector<float> floats(samples.size());
    std::transform(samples.begin(), samples.end(), floats.begin(),
                   [](int16_t x) { return float(x) / 32768.0f; });
    return floats;
}

} // namespace

TEST(PulseRecorder, RecordsAToneFromTheDefaultMicrophoneWithItsLevel)
{
    PulseRecorder recorder;
    // A pick that is not listed falls back to the default source.
    recorder.preferredMicrophoneUID = QStringLiteral("parlo_no_such_microphone");
    std::vector<float> levels;
    bool offMainThread = false;
    recorder.onLevel = [&](float level) {
        levels.push_back(level);
        offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
    };

    recorder.start();
    ASSERT_TRUE(waitUntil([&] { return recorder.recording(); }));
    const double amplitude = 0.05;
    ASSERT_TRUE(playInto(QStringLiteral("parlo_mic_feed"), tone(440, amplitude, 16000)));
    const size_t afterTone = recorder.snapshot().size();
    ASSERT_TRUE(waitUntil([&] { return recorder.snapshot().size() >= afterTone + 8000; }));
    const std::vector<float> samples = recorder.stop();
    ASSERT_TRUE(waitUntil([&] { return levels.size() >= samples.size() / 320; }));

    // One second of tone is 50 windows of 20 ms at 16 kHz; the edges may straddle a window.
    std::vector<size_t> loud;
    for (size_t i = 0; i + 320 <= samples.size(); i += 320)
        if (rms(samples.data() + i, 320) > amplitude / 4)
            loud.push_back(i);
    ASSERT_FALSE(loud.empty());
    // A starved playback splits the tone with short gaps, and each gap can leave one more window
    // partly loud; it never makes the tone shorter.
    EXPECT_GE(loud.size(), 48u);
    EXPECT_LE(loud.size(), 62u);
    // Pitch and loudness from the loud windows only, the pitch as the median of each window's
    // own: a busy machine can starve the playback into the virtual microphone, which leaves
    // gaps and jumps between windows.
    ASSERT_GT(loud.size(), 4u);
    std::vector<float> toneOnly;
    std::vector<double> pitches;
    for (size_t k = 2; k + 2 < loud.size(); ++k) {
        const float *window = samples.data() + loud[k];
        toneOnly.insert(toneOnly.end(), window, window + 320);
        // Interpolated times of the first and the last sign change give the window's period.
        std::vector<double> changes;
        for (size_t i = 1; i < 320; ++i)
            if ((window[i - 1] < 0) != (window[i] < 0))
                changes.push_back(double(i - 1) + window[i - 1] / (window[i - 1] - window[i]));
        if (changes.size() > 2)
            pitches.push_back((changes.size() - 1) / 2.0 * 16000
                              / (changes.back() - changes.front()));
    }
    ASSERT_FALSE(pitches.empty());
    std::nth_element(pitches.begin(), pitches.begin() + ptrdiff_t(pitches.size() / 2),
                     pitches.end());
    EXPECT_NEAR(pitches[pitches.size() / 2], 440, 5);
    EXPECT_NEAR(rms(toneOnly.data(), toneOnly.size()), amplitude / std::sqrt(2), 0.003);

    EXPECT_FALSE(offMainThread);
    EXPECT_NEAR(double(levels.size()), double(samples.size()) / 320, 2);
    const float loudest = *std::max_element(levels.begin(), levels.end());
    EXPECT_NEAR(loudest, amplitude / std::sqrt(2) * 12, 0.04);
    EXPECT_EQ(*std::min_element(levels.begin(), levels.end()), 0.0f);
}

TEST(PulseRecorder, KeepsEverySampleOfThePipeSourceUnchanged)
{
    PulseRecorder recorder;
    recorder.preferredMicrophoneUID = QStringLiteral("parlo_pipe");
    recorder.start();
    ASSERT_TRUE(waitUntil([&] { return recorder.recording(); }));
    const std::vector<int16_t> written = tone(1000, 0.25, 8000);
    std::vector<int16_t> withSilence = written;
    withSilence.resize(written.size() + 1600, 0);
    ASSERT_TRUE(writeToPipeSource(withSilence));
    ASSERT_TRUE(waitUntil([&] { return recorder.snapshot().size() >= withSilence.size(); }));
    const std::vector<float> samples = recorder.stop();

    const size_t start = firstSound(samples);
    ASSERT_LE(start + written.size(), samples.size());
    const std::vector<float> recorded(samples.begin() + ptrdiff_t(start),
                                      samples.begin() + ptrdiff_t(start + written.size()));
    EXPECT_EQ(recorded, asFloats(written));
    EXPECT_EQ(firstSound(std::vector<float>(samples.begin() + ptrdiff_t(start + written.size()),
                                            samples.end())),
              samples.size() - start - written.size());

    // The samples stay until the next start, which empties them.
    EXPECT_EQ(recorder.snapshot(), samples);
    EXPECT_EQ(recorder.samplesSince(start),
              std::vector<float>(samples.begin() + ptrdiff_t(start), samples.end()));
    EXPECT_TRUE(recorder.samplesSince(samples.size()).empty());
    EXPECT_TRUE(recorder.samplesSince(samples.size() + 5).empty());
    recorder.start();
    EXPECT_TRUE(recorder.snapshot().empty());
    recorder.stop();
}

TEST(PulseRecorder, SecondStartBeginsANewRecording)
{
    PulseRecorder recorder;
    recorder.preferredMicrophoneUID = QStringLiteral("parlo_pipe");
    recorder.start();
    ASSERT_TRUE(waitUntil([&] { return recorder.recording(); }));
    ASSERT_TRUE(writeToPipeSource(tone(500, 0.5, 1600)));
    ASSERT_TRUE(waitUntil([&] { return recorder.snapshot().size() >= 1600; }));

    recorder.start();
    ASSERT_TRUE(waitUntil([&] { return recorder.recording(); }));
    const std::vector<int16_t> second = tone(2000, 0.1, 1600);
    ASSERT_TRUE(writeToPipeSource(second));
    ASSERT_TRUE(waitUntil([&] { return recorder.snapshot().size() >= second.size(); }));
    const std::vector<float> samples = recorder.stop();
    const size_t start = firstSound(samples);
    ASSERT_LE(start + second.size(), samples.size());
    EXPECT_EQ(std::vector<float>(samples.begin() + ptrdiff_t(start),
                                 samples.begin() + ptrdiff_t(start + second.size())),
              asFloats(second));
}

TEST(PulseRecorder, LevelsOfARecorderThatIsGoneAreDropped)
{
    bool called = false;
    {
        PulseRecorder recorder;
        recorder.onLevel = [&](float) { called = true; };
        recorder.start();
        ASSERT_TRUE(playInto(QStringLiteral("parlo_mic_feed"), tone(440, 0.1, 3200)));
        // Levels are queued now but not yet delivered: the recorder goes first.
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

namespace {

// The index of this process's recording stream on the sound server, or none.
std::optional<QString> ownSourceOutput()
{
    const std::optional<QString> listing
        = pactl({QStringLiteral("list"), QStringLiteral("source-outputs")});
    if (!listing)
        return std::nullopt;
    const QString pid
        = QStringLiteral("application.process.id = \"%1\"").arg(QCoreApplication::applicationPid());
    std::optional<QString> index;
    for (const QString &raw : listing->split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QStringLiteral("Source Output #")))
            index = line.mid(15);
        else if (line == pid)
            return index;
    }
    return std::nullopt;
}

} // namespace

// A recording the sound server ends (here by killing its stream) is reported once, on the main
// thread, and what was heard before stays for stop.
TEST(PulseRecorder, AStreamTheServerEndsIsReportedAndKeepsWhatWasHeard)
{
    PulseRecorder recorder;
    QStringList failures;
    bool offMainThread = false;
    recorder.onFailure = [&](const QString &reason) {
        failures << reason;
        offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
    };
    recorder.start();
    ASSERT_TRUE(waitUntil([&] { return recorder.snapshot().size() >= 1600; }));
    const std::optional<QString> stream = ownSourceOutput();
    ASSERT_TRUE(stream);
    {
        // The server ends the stream, as when its device goes or a mixer kills it; asked through
        // a connection of the test's own.
        PulseServer other;
        auto session = other.open();
        bool killed = false;
        session.complete(pa_context_kill_source_output(
            session.context(), stream->toUInt(),
            [](pa_context *, int success, void *done) { *static_cast<bool *>(done) = success; },
            &killed));
        ASSERT_TRUE(killed);
    }

    ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }));
    EXPECT_FALSE(offMainThread);
    EXPECT_FALSE(failures.front().isEmpty());
    const std::vector<float> heard = recorder.stop();
    EXPECT_GE(heard.size(), 1600u);
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(failures.size(), 1);

    // A stop of the user's own is no failure, and the recorder records again.
    failures.clear();
    recorder.start();
    ASSERT_TRUE(waitUntil([&] { return recorder.snapshot().size() >= 1600; }));
    recorder.stop();
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(failures.isEmpty());
}

namespace {

// A sound server of the test's own, on a socket of its own, with one input (a null source that
// records silence); killed and started again at will.
class PrivateSoundServer
{
public:
    PrivateSoundServer()
    {
        QFile script(m_folder.filePath(QStringLiteral("server.pa")));
        if (script.open(QIODevice::WriteOnly))
            script.write(QStringLiteral("load-module module-native-protocol-unix "
                                        "auth-anonymous=1 socket=%1\n"
                                        "load-module module-null-source source_name=private_mic\n")
                             .arg(socket())
                             .toUtf8());
    }
    ~PrivateSoundServer() { kill(); }
    PrivateSoundServer(const PrivateSoundServer &) = delete;
    PrivateSoundServer &operator=(const PrivateSoundServer &) = delete;

    QString socket() const { return m_folder.filePath(QStringLiteral("native")); }
    QString address() const { return QStringLiteral("unix:") + socket(); }

    // Starts the daemon and waits until it takes connections.
    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Its runtime and state files stay apart from the desktop's own server.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder.path());
        environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_folder.path());
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_folder.path());
        // No session bus: a killed daemon's bus name would hold up the next one's start.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=")
                               + m_folder.filePath(QStringLiteral("no-bus")));
        m_daemon.setProcessEnvironment(environment);
        m_daemon.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("--daemonize=no"), QStringLiteral("-n"),
                        QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                        QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-target=stderr"),
                        QStringLiteral("--log-level=error"), QStringLiteral("-F"),
                        m_folder.filePath(QStringLiteral("server.pa"))});
        if (!m_daemon.waitForStarted(5000))
            return false;
        return waitUntil([&] { return QFile::exists(socket()); }, std::chrono::seconds(10));
    }
    // Stops and continues the daemon, as a machine too busy to run it for a while.
    bool pause() { return signal(SIGSTOP); }
    bool resume() { return signal(SIGCONT); }
    void kill()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

private:
    bool signal(int number)
    {
        const qint64 pid = m_daemon.processId();
        return pid > 0 && ::kill(pid_t(pid), number) == 0;
    }

    QTemporaryDir m_folder;
    QProcess m_daemon;
};

// Starts the recorder until it records, trying again while the server is still coming up; the
// last failure is added to the test's output. The recorder's failures go to `failures`.
bool started(PulseRecorder &recorder, QStringList &failures)
{
    QString failure;
    const bool done = waitUntil(
        [&] {
            failures.clear();
            recorder.start();
            const bool recording = waitUntil(
                [&] { return !failures.isEmpty() || recorder.snapshot().size() >= 1600; });
            if (!failures.isEmpty())
                failure = failures.back();
            return recording && failures.isEmpty();
        },
        std::chrono::seconds(10));
    if (!done)
        ADD_FAILURE() << "the last start failed: " << failure.toStdString();
    failures.clear();
    return done;
}

} // namespace

// The sound server killed during a recording: the recording ends with a failure, starts fail
// while it is gone, and once it is back the recorder records again.
TEST(PulseRecorder, RecordsAgainOnceAKilledSoundServerIsBack)
{
    PrivateSoundServer sound;
    ASSERT_TRUE(sound.start());
    PulseRecorder recorder(std::make_shared<PulseServer>(sound.address()));
    QStringList failures;
    recorder.onFailure = [&](const QString &reason) { failures << reason; };
    ASSERT_TRUE(started(recorder, failures));

    sound.kill();
    ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }));
    EXPECT_GE(recorder.stop().size(), 1600u);
    for (int attempt = 0; attempt < 2; ++attempt) {
        failures.clear();
        recorder.start();
        EXPECT_TRUE(waitUntil([&] { return !failures.isEmpty(); }));
        EXPECT_TRUE(recorder.snapshot().empty());
    }

    QFile::remove(sound.socket());
    ASSERT_TRUE(sound.start());
    ASSERT_TRUE(started(recorder, failures));
    recorder.stop();
}

// A server that answers late (stopped for longer than the main thread would ever wait) is no
// missing microphone: the start returns at once, and the recording begins once it answers.
TEST(PulseRecorder, RecordsFromASoundServerThatAnswersLate)
{
    PrivateSoundServer sound;
    ASSERT_TRUE(sound.start());
    PulseRecorder recorder(std::make_shared<PulseServer>(sound.address()));
    QStringList failures;
    recorder.onFailure = [&](const QString &reason) { failures << reason; };

    ASSERT_TRUE(sound.pause());
    recorder.start();
    // Longer than any wait the main thread makes on the server.
    waitUntil([] { return false; }, PulseServer::mainThreadLimit * 5);
    EXPECT_TRUE(recorder.snapshot().empty());
    ASSERT_TRUE(sound.resume());
    EXPECT_TRUE(waitUntil([&] { return recorder.snapshot().size() >= 1600; }))
        << qPrintable(failures.join(QStringLiteral(" | ")));
    EXPECT_TRUE(failures.isEmpty()) << qPrintable(failures.join(QStringLiteral(" | ")));
    recorder.stop();
}
