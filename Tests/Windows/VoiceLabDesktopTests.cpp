// The voice lab against the headless desktop's sound server: recording from its pipe source,
// playing back into its speaker sink (heard again on the sink's monitor), exporting and deleting.

#include "VoiceLabFixture.h"

#include "Platform/PulsePlayer.h"
#include "Platform/PulseRecorder.h"
#include "Support/PulseTesting.h"
#include "Support/TestHome.h"
#include "Windows/VoiceLabView.h"
#include "Windows/VoiceLabWindow.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <cmath>
#include <gtest/gtest.h>

using namespace PulseTesting;

namespace {

// The samples of a 16-bit mono WAV file with the plain 44-byte header.
std::vector<float> wavSamples(const QString &path)
{
    // A file that cannot be read becomes empty data and so gives no samples, which the length
    // checks in the tests then catch.
    const QByteArray data = Files::read(path).value_or(QByteArray());
    std::vector<float> samples;
    // Stopping at `i + 1` drops an odd last byte instead of reading past the end.
    for (qsizetype i = 44; i + 1 < data.size(); i += 2) {
        // The low byte comes first. Going through `quint8` keeps a byte above 127 from spreading
        // its sign into the high half. Bytes FF 7F give 32767, which becomes 1.0.
        const auto value = qint16(quint8(data[i]) | (quint8(data[i + 1]) << 8));
        samples.push_back(float(value) / 32767);
    }
    return samples;
}

// The part of a recording that is louder than silence.
std::vector<float> sounding(const std::vector<float> &samples)
{
    // Trims the two ends and leaves quiet samples in between, as a tone crosses zero all the time.
    // When nothing reaches 0.01, `first` runs to the end, the second loop never starts and the
    // result is empty.
    size_t first = 0;
    while (first < samples.size() && std::abs(samples[first]) < 0.01f)
        ++first;
    size_t last = samples.size();
    while (last > first && std::abs(samples[last - 1]) < 0.01f)
        --last;
    return std::vector<float>(samples.begin() + ptrdiff_t(first),
                              samples.begin() + ptrdiff_t(last));
}

// The playback streams on the speaker sink, as `pactl list short sink-inputs` lines.
QStringList speakerStreams()
{
    // Streams name their sink by index, not by name, so the index of `parlo_speaker` is looked up
    // first. No such sink, or a `pactl` that fails, gives an empty list just as a silent sink
    // does.
    const QString sinks = pactl({"list", "short", "sinks"}).value_or(QString());
    QString speaker;
    for (const QString &line : sinks.split('\n'))
        if (line.section('\t', 1, 1) == "parlo_speaker")
            speaker = line.section('\t', 0, 0);
    QStringList streams;
    const QString inputs = pactl({"list", "short", "sink-inputs"}).value_or(QString());
    for (const QString &line : inputs.split('\n', Qt::SkipEmptyParts))
        if (!speaker.isEmpty() && line.section('\t', 1, 1) == speaker)
            streams.append(line);
    return streams;
}

class VoiceLabDesktopTest : public ::testing::Test
{
protected:
    // Declared first, so the folder is removed after the window and everything that uses its files
    // have gone.
    QTemporaryDir temp;
    QString folder = temp.filePath(QStringLiteral("VoiceLab"));
    QString target = temp.filePath(QStringLiteral("export.zip"));
    // `recorder`, `player` and `lab` only point at objects the window keeps alive; after
    // `window.reset()` none of them may be used.
    PulseRecorder *recorder = nullptr;
    PulsePlayer *player = nullptr;
    std::unique_ptr<VoiceLabWindow> window;
    VoiceLabModel *lab = nullptr;

    void SetUp() override
    {
        VoiceLabServices services;
        services.directory = folder;
        services.phrases = VoiceLabStore::bundledPhrases();
        auto microphone = std::make_unique<PulseRecorder>();
        // Names the pipe source, so what a test writes to the pipe is what gets recorded, rather
        // than the sound of some default microphone.
        microphone->preferredMicrophoneUID = QStringLiteral("parlo_pipe");
        recorder = microphone.get();
        services.recorder = std::move(microphone);
        auto speaker = std::make_unique<PulsePlayer>();
        player = speaker.get();
        services.player = std::move(speaker);
        // Answers in place of the file dialog, ignoring the proposed name, so an export runs
        // without anyone to press a button.
        services.chooseExportLocation = [this](const QString &) { return target; };
        window = std::make_unique<VoiceLabWindow>(std::move(services));
        window->show();
        lab = window->view()->lab();
    }

    // Records `samples` from the pipe source with the record button, as a person would.
    void record(const std::vector<int16_t> &samples)
    {
        // Recording has to be running before the pipe is fed. A failed assertion in here ends this
        // helper but not the test that called it, so tests check for a clip afterwards.
        window->view()->recordButton()->click();
        ASSERT_TRUE(lab->isRecording()) << lab->message().value_or(QString()).toStdString();
        ASSERT_TRUE(writeToPipeSource(samples));
        // Stopping is held back until the recorder has at least as many samples as were written;
        // pressed sooner, the button would cut off the end of the tone.
        ASSERT_TRUE(waitUntil([&] { return recorder->snapshot().size() >= samples.size(); }));
        window->view()->recordButton()->click();
        ASSERT_FALSE(lab->isRecording());
    }
};

TEST_F(VoiceLabDesktopTest, RecordsThePipeSourceAndRejectsAShortTake)
{
    // Two phrases are needed: one to record and another to skip.
    ASSERT_GE(lab->queue().size(), 2);
    const VoiceLabStore::Phrase phrase = lab->queue().first();

    // A level follows the sound while recording.
    window->view()->recordButton()->click();
    ASSERT_TRUE(lab->isRecording());
    float loudest = 0;
    QObject::connect(lab->level(), &MicrophoneLevel::valueChanged,
                     [&](float v) { loudest = std::max(loudest, v); });
    ASSERT_TRUE(writeToPipeSource(tone(440, 0.3, 8000)));
    // The level is not the bare amplitude: a tone of 0.3 has to lift it above 0.5.
    ASSERT_TRUE(waitUntil([&] { return loudest > 0.5f; }));
    window->view()->recordButton()->click();
    EXPECT_EQ(lab->level()->value(), 0.0f);
    // Half a second of sound is too short.
    EXPECT_EQ(lab->message(), "That was too short. Press Space and read the whole phrase.");
    // A rejected take leaves no clip and does not move the queue, so the same phrase is up for the
    // next try.
    EXPECT_FALSE(lab->currentClip());
    EXPECT_EQ(lab->queue().first(), phrase);

    record(tone(440, 0.3, 16000));
    ASSERT_TRUE(lab->currentClip());
    EXPECT_FALSE(lab->message());
    EXPECT_EQ(lab->currentClip()->itemId, phrase.id);
    const std::vector<float> clip
        = sounding(wavSamples(QDir(folder).filePath(lab->currentClip()->file)));
    // 16000 samples are one second. Trimming costs a 0.3 tone about a sample at each end, so 40
    // leaves room to spare while still catching a lost block.
    EXPECT_NEAR(double(clip.size()), 16000, 40);
    EXPECT_NEAR(frequency(clip.data(), clip.size()), 440, 2);
    // A sine of amplitude 0.3 has an RMS of 0.3 / √2, about 0.212, so a change in gain along the
    // way shows here.
    EXPECT_NEAR(rms(clip.data(), clip.size()), 0.3 / std::sqrt(2), 0.01);
    EXPECT_EQ(window->view()->progressLabel()->text(),
              QStringLiteral("1 of %1 recorded").arg(lab->phraseCount()));

    // Next goes on; Skip sends the next phrase to the end.
    window->view()->nextButton()->click();
    const VoiceLabStore::Phrase second = lab->queue().first();
    EXPECT_NE(second, phrase);
    // The same button now skips, as this phrase has no recording: it moves to the end but stays in
    // the queue. Just the recorded phrase has left, hence one fewer than the full count.
    window->view()->nextButton()->click();
    EXPECT_EQ(lab->queue().last(), second);
    EXPECT_EQ(lab->queue().size(), lab->phraseCount() - 1);

    // The window fits the built-in phrases however they wrap, once its layout has settled.
    EXPECT_TRUE(waitUntil([&] {
        return window->height() == window->heightForWidth(VoiceLabView::width);
    })) << window->height()
        << " against " << window->heightForWidth(VoiceLabView::width);
    EXPECT_TRUE(
        window->grab().save(TestHome::picturePath(QStringLiteral("parlo-voicelab-desktop.png"))));
    const QLabel *text = window->view()->phraseLabel();
    // Division rounded up: a text 900 wide in a label 400 wide gives (900 + 399) / 400 = 3 lines.
    // Wrapping at words can need more, so this is the least height the label may have.
    const int lines
        = (text->fontMetrics().horizontalAdvance(text->text()) + text->width() - 1) / text->width();
    EXPECT_GE(text->height(), lines * text->fontMetrics().lineSpacing());
}

TEST_F(VoiceLabDesktopTest, PlaysTheClipIntoTheSpeakerSink)
{
    record(tone(440, 0.3, 16000));
    ASSERT_TRUE(lab->currentClip());

    // What reaches the speaker sink is heard on its monitor.
    QProcess listener;
    // Filled by the handler below while `waitUntil` runs the event loop.
    QByteArray heard;
    QObject::connect(&listener, &QProcess::readyReadStandardOutput,
                     [&] { heard += listener.readAllStandardOutput(); });
    listener.start(QStringLiteral("parec"),
                   {"--raw", "--device=parlo_speaker.monitor", "--format=s16le", "--rate=16000",
                    "--channels=1", "--latency-msec=20"});
    ASSERT_TRUE(listener.waitForStarted(5000));
    // 3200 bytes are 1600 samples, a tenth of a second. Waiting for them shows that the monitor is
    // already delivering, so the start of the clip is not missed.
    ASSERT_TRUE(waitUntil([&] { return heard.size() > 3200; }));

    window->view()->playButton()->click();
    EXPECT_TRUE(player->isPlaying());
    const QStringList streams = speakerStreams();
    ASSERT_EQ(streams.size(), 1) << streams.join('\n').toStdString();
    EXPECT_TRUE(streams.first().contains("float32le 1ch 16000Hz")) << streams.first().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !player->isPlaying(); }, std::chrono::seconds(10)));
    // A little more, so the tail of the sound has come through the monitor.
    const qsizetype played = heard.size();
    // 6400 bytes are another 0.2 s at two bytes a sample.
    ASSERT_TRUE(waitUntil([&] { return heard.size() > played + 6400; }));
    listener.terminate();
    listener.waitForFinished(5000);

    std::vector<float> samples;
    // `parec --raw` writes no header, so samples start at byte 0 here and not at 44.
    for (qsizetype i = 0; i + 1 < heard.size(); i += 2)
        samples.push_back(float(qint16(quint8(heard[i]) | (quint8(heard[i + 1]) << 8))) / 32767);
    const std::vector<float> tone = sounding(samples);
    // The bound is 800 samples, 50 ms, wider than for the file, since this sound has passed
    // through the sound server.
    EXPECT_NEAR(double(tone.size()), 16000, 800);
    EXPECT_NEAR(frequency(tone.data(), tone.size()), 440, 3);

    // Recording again stops a playback under way; a closed window leaves no stream behind.
    lab->play();
    EXPECT_TRUE(player->isPlaying());
    window->view()->recordButton()->click();
    EXPECT_FALSE(player->isPlaying());
    // The second press ends the recording, so the window is closed with neither a take nor a
    // playback running.
    window->view()->recordButton()->click();
    window.reset();
    EXPECT_TRUE(speakerStreams().isEmpty());
}

TEST_F(VoiceLabDesktopTest, ExportsAZipAndDeletesEveryRecording)
{
    record(tone(440, 0.3, 16000));
    const QString first = lab->currentClip()->file;
    window->view()->nextButton()->click();
    record(tone(660, 0.3, 16000));
    const QString second = lab->currentClip()->file;

    window->view()->exportButton()->click();
    EXPECT_EQ(lab->message(), "Exported 2 recordings.");
    const auto entries = zipEntries(target);
    // The keys are compared in sorted order. Which clip name sorts first is not fixed, so
    // `std::min` and `std::max` place the two.
    EXPECT_EQ(
        entries.keys(),
        (QStringList {"VoiceLab/", "VoiceLab/manifest.jsonl", "VoiceLab/" + std::min(first, second),
                      "VoiceLab/" + std::max(first, second), "VoiceLab/speaker.txt"}));
    EXPECT_EQ(entries.value("VoiceLab/" + first), Files::read(QDir(folder).filePath(first)));
    EXPECT_EQ(entries.value("VoiceLab/speaker.txt"), lab->store().speaker().toUtf8());
    // One line for each recording, each ended by a newline.
    EXPECT_EQ(entries.value("VoiceLab/manifest.jsonl").count('\n'), 2);

    // A recording the manifest does not list goes too.
    ASSERT_TRUE(Files::writeAtomically(QDir(folder).filePath("leftover__someone.wav"), "RIFF"));
    // This press only brings up the question; the recordings go once "Delete all" is clicked in
    // it.
    window->view()->deleteButton()->click();
    ASSERT_TRUE(window->view()->confirmDelete());
    for (QAbstractButton *button : window->view()->deleteConfirmation()->buttons())
        if (button->text() == "Delete all")
            button->click();
    // Lets whatever the click left queued run before the message and the folder are looked at.
    QApplication::processEvents();
    EXPECT_EQ(lab->message(), "All recordings deleted.");
    // The speaker's file outlives the deletion, so later recordings still belong to the same
    // speaker.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList {"speaker.txt"});
    EXPECT_EQ(lab->recordedCount(), 0);
    EXPECT_EQ(lab->queue().size(), lab->phraseCount());
    // The export is a copy of its own.
    EXPECT_EQ(zipEntries(target).size(), 5);
}

} // namespace
