// Dictation as a user does it, on the headless desktop: the real parlo executable (signed in to
// a stand-in of the vendor service on 127.0.0.1, no Whisper model, so the PocketSphinx recogniser
// stands in) and another application's window; the talk key goes down through XTest while a
// spoken sentence plays into the microphone, and the formatted text must arrive in the focused
// field, be kept in the history and leave the user's clipboard as it was.
#include "Store/HistoryStore.h"
#include "Store/KeychainStore.h"
#include "Support/DictationDesktop.h"
#include "Support/FakeParloServer.h"
#include "Support/PulseTesting.h"

#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace {

using namespace DictationDesktop;
using PulseTesting::waitUntil;

const QString sentence = QStringLiteral("the derivative of x squared is two x");
const QString formatted = QStringLiteral("The derivative of $x^2$ is $2x$.");
const QString userClipboard = QStringLiteral("what the user copied before");

class DictationEndToEndTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(keyboard.connected()) << "no X display";
        ASSERT_TRUE(target.ready()) << "the target window did not start";
        // Signed in: the formatter is the service's completion endpoint.
        ASSERT_TRUE(KeychainStore::saveSessionToken(server.signIn(email)));
        // The formatter's answer, for every dictation of a test.
        const auto answer = FakeParloServer::completion(QString::fromUtf8(
            modelAnswer({QStringLiteral("The derivative of "), QStringLiteral("x^2"),
                         QStringLiteral(" is "), QStringLiteral("2x"), QStringLiteral(".")})));
        for (int i = 0; i < 8; ++i)
            server.enqueue(QStringLiteral("/v1/complete"), answer);
        QGuiApplication::clipboard()->setText(userClipboard);

        TesselSettings settings;
        settings.talkKey = HotkeyKey::rightControl;
        settings.hasCompletedOnboarding = true;
        settings.accountEmail = email;
        settings.serverURLOverride = server.baseURL().toString();
        // Every transcript goes to the formatter, whose answer decides the text.
        settings.instantPlainProse = false;
        settings.shareDictations = false;
        settings.syncAcrossMacs = false;
        parlo = std::make_unique<ParloProcess>(settings);
        ASSERT_TRUE(parlo->start()) << qPrintable(parlo->output());
    }

    void TearDown() override
    {
        parlo.reset();
        KeychainStore::saveSessionToken(std::nullopt);
    }

    // Holds the talk key while the clip plays into the microphone, then lets it go.
    void dictate()
    {
        keyboard.rightControl(true);
        const bool played = PulseTesting::playInto(QStringLiteral("parlo_mic_feed"), clip);
        keyboard.rightControl(false);
        ASSERT_TRUE(played) << "the clip could not be played";
    }

    // Dictates until the service is asked to format a transcript (4 tries at most): until the
    // stand-in recogniser has loaded, a press is refused.
    bool dictateUntilHeard()
    {
        const size_t before = server.received(QStringLiteral("/v1/complete")).size();
        const auto heard
            = [&] { return server.received(QStringLiteral("/v1/complete")).size() > before; };
        for (int attempt = 0; attempt < 4; ++attempt) {
            dictate();
            if (waitUntil(heard, std::chrono::seconds(8)))
                return true;
        }
        return false;
    }

    // Waits (20 s at most) until the field holds `expected`; gives what it holds then.
    QString waitForText(const QString &field, const QString &expected)
    {
        QString seen;
        waitUntil(
            [&] {
                seen = target.text(field).value_or(QString());
                return seen == expected || !parlo->running();
            },
            std::chrono::seconds(20));
        return seen;
    }

    // What the service was asked and what the application printed, for failure messages.
    std::string seen()
    {
        QStringList paths;
        for (const auto &request : server.received())
            paths << request.method + QLatin1Char(' ') + request.path;
        return (QStringLiteral("requests: ") + paths.join(QStringLiteral(", "))
                + QStringLiteral("\noutput: ") + parlo->output())
            .toStdString();
    }

    DictationRecords history() const { return HistoryStore(parlo->dataFolder()).load(); }

    const QString email = QStringLiteral("dictating.user@example.com");
    const std::vector<int16_t> clip = spokenClip(sentence);
    FakeParloServer server;
    Keyboard keyboard;
    TargetWindow target;
    std::unique_ptr<ParloProcess> parlo;
};

TEST_F(DictationEndToEndTest, SpokenMathematicsArrivesFormattedInTheFocusedField)
{
    ASSERT_TRUE(target.focus(QStringLiteral("text")));
    ASSERT_TRUE(dictateUntilHeard()) << seen();

    EXPECT_EQ(waitForText(QStringLiteral("text"), formatted).toStdString(), formatted.toStdString())
        << seen();
    ASSERT_TRUE(waitUntil([&] { return !history().isEmpty(); }));
    const DictationRecords records = history();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.front().output.toStdString(), formatted.toStdString());
    EXPECT_FALSE(records.front().transcript.isEmpty());
    // A paste borrows the clipboard only for a moment.
    EXPECT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == userClipboard; }))
        << qPrintable(QGuiApplication::clipboard()->text());
}

TEST_F(DictationEndToEndTest, NothingDictatedIntoAPasswordFieldArrivesOrIsKept)
{
    // The recogniser is known to be ready once one dictation into the text field has arrived.
    ASSERT_TRUE(target.focus(QStringLiteral("text")));
    ASSERT_TRUE(dictateUntilHeard()) << seen();
    ASSERT_EQ(waitForText(QStringLiteral("text"), formatted).toStdString(), formatted.toStdString())
        << seen();

    ASSERT_TRUE(target.focus(QStringLiteral("password")));
    dictate();
    // Another dictation into the text field: once it has arrived, the one into the password
    // field has been dealt with, whatever became of it.
    ASSERT_TRUE(target.focus(QStringLiteral("text")));
    dictate();
    const QString twice = formatted + QLatin1Char(' ') + formatted;
    EXPECT_EQ(waitForText(QStringLiteral("text"), twice).toStdString(), twice.toStdString())
        << seen();

    EXPECT_EQ(target.text(QStringLiteral("password")).value_or(QStringLiteral("?")).toStdString(),
              "");
    ASSERT_TRUE(waitUntil([&] { return history().size() >= 2; }));
    const DictationRecords records = history();
    EXPECT_EQ(records.size(), 2);
    EXPECT_EQ(server.received(QStringLiteral("/v1/complete")).size(), 2u);
    EXPECT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == userClipboard; }));
}

} // namespace
