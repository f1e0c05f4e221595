// Dictation through the Whisper recogniser inside the real application, on the headless desktop:
// a speaking random model (it decodes one sentence, then the end of text, whatever it hears, at
// the cost of a real model of its size) lies where the application looks for the chosen variant.
// The model hub cannot be reached from the test (every address but loopback goes to a closed
// port), and a file already in place is then used as it is, as after an earlier download. The
// talk key goes down through XTest while the spoken sentence plays into the microphone; Whisper's
// words must reach the formatter and the history, and the formatted text the focused field.
#include "Speech/MathVocabulary.h"
#include "Speech/WhisperTranscriber.h"
#include "Store/HistoryStore.h"
#include "Store/KeychainStore.h"
#include "Support/DictationDesktop.h"
#include "Support/FakeParloServer.h"
#include "Support/PulseTesting.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

using namespace DictationDesktop;
using namespace DictationDesktop::Derivative;
using PulseTesting::waitUntil;

// Writes the speaking model with the shape of the chosen variant (tiny.en) at `path`.
bool writeSpeakingModel(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    writer.start(QStringLiteral(PARLO_BINARY_DIR "/benchmarks/WhisperRuntimeBenchmark"),
                 {QStringLiteral("--write-model"), QStringLiteral("tiny"), path,
                  QStringLiteral("f16"), QStringLiteral("--says"), heard,
                  QStringLiteral("--prompt"), MathVocabulary::prompt({})});
    if (!writer.waitForFinished(120000)) {
        writer.kill();
        writer.waitForFinished(3000);
        return false;
    }
    return writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0;
}

class WhisperDictationEndToEndTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(keyboard.connected()) << "no X display";
        ASSERT_TRUE(target.ready()) << "the target window did not start";
        ASSERT_TRUE(KeychainStore::saveSessionToken(server.signIn(email)));
        const auto completion = FakeParloServer::completion(QString::fromUtf8(modelAnswer(answer)));
        for (int i = 0; i < 8; ++i)
            server.enqueue(QStringLiteral("/v1/complete"), completion);

        TesselSettings settings;
        settings.talkKey = HotkeyKey::rightControl;
        settings.hasCompletedOnboarding = true;
        settings.accountEmail = email;
        settings.serverURLOverride = server.baseURL().toString();
        settings.whisperModel = WhisperTranscriber::testModel;
        settings.instantPlainProse = false;
        settings.shareDictations = false;
        settings.syncAcrossMacs = false;
        parlo = std::make_unique<ParloProcess>(settings);
        const std::optional<QString> place
            = WhisperTranscriber::modelFile(settings.whisperModel, parlo->modelFolder());
        ASSERT_TRUE(place);
        ASSERT_TRUE(writeSpeakingModel(*place));
        ASSERT_TRUE(parlo->start()) << qPrintable(parlo->output());
    }

    void TearDown() override
    {
        parlo.reset();
        KeychainStore::saveSessionToken(std::nullopt);
    }

    DictationRecords history() const { return HistoryStore(parlo->dataFolder()).load(); }

    // Dictates until a dictation's record holds Whisper's words (5 tries, each bounded): until
    // the model has loaded, the stand-in recogniser answers or a press is refused.
    bool dictateUntilWhisperHears()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const qsizetype before = history().size();
            keyboard.rightControl(true);
            const bool played = PulseTesting::playInto(QStringLiteral("parlo_mic_feed"), clip);
            keyboard.rightControl(false);
            if (!played)
                return false;
            waitUntil([&] { return history().size() > before || !parlo->running(); },
                      std::chrono::seconds(20));
            const DictationRecords records = history();
            if (records.size() > before && records.front().transcript == heard)
                return true;
        }
        return false;
    }

    std::string seen()
    {
        QStringList transcripts;
        for (const DictationRecord &record : history())
            transcripts << record.transcript;
        return (QStringLiteral("transcripts: ") + transcripts.join(QStringLiteral(" | "))
                + QStringLiteral("\nfield: ")
                + target.text(QStringLiteral("text")).value_or(QStringLiteral("?"))
                + QStringLiteral("\noutput: ") + parlo->output())
            .toStdString();
    }

    const QString email = QStringLiteral("whisper.user@example.com");
    const std::vector<int16_t> clip = spokenClip(spoken);
    FakeParloServer server;
    Keyboard keyboard;
    TargetWindow target;
    std::unique_ptr<ParloProcess> parlo;
};

TEST_F(WhisperDictationEndToEndTest, WhisperHearsTheSentenceAndItsFormattedTextArrives)
{
    ASSERT_TRUE(target.focus(QStringLiteral("text")));
    ASSERT_TRUE(dictateUntilWhisperHears()) << seen();

    // The formatter was asked about Whisper's words.
    const auto requests = server.received(QStringLiteral("/v1/complete"));
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests.back().body.contains(heard.toUtf8())) << requests.back().body.data();
    EXPECT_EQ(history().front().output.toStdString(), formatted.toStdString());
    // Earlier tries may have been answered by the stand-in; the last text is Whisper's.
    EXPECT_TRUE(waitUntil(
        [&] { return target.text(QStringLiteral("text")).value_or(QString()).endsWith(formatted); },
        std::chrono::seconds(20)))
        << seen();
}

} // namespace
