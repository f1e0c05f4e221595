// Dictation as a user does it, on the headless desktop: the real parlo executable (signed in to
// a stand-in of the vendor service on 127.0.0.1, no Whisper model, so the PocketSphinx recogniser
// stands in) and another application's window; the talk key goes down through XTest while a
// spoken sentence plays into the microphone, and the formatted text must arrive in the focused
// field, be kept in the history and leave the user's clipboard as it was.
#include "Support/AccessibleReading.h"
#include "Support/BusyMachine.h"
#include "Support/EndToEndFixture.h"
#include "Support/PulseTesting.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

using namespace DictationDesktop;
using namespace DictationDesktop::Derivative;
using PulseTesting::waitUntil;

class DictationEndToEndTest : public EndToEndFixture
{
protected:
    void SetUp() override
    {
        EndToEndFixture::SetUp();
        ASSERT_TRUE(target.ready()) << "the target window did not start";
        // The formatter's answer, for every dictation of a test.
        for (int i = 0; i < 8; ++i)
            answerNext(answer);
        ASSERT_TRUE(startParlo()) << seen();
    }

    void dictate() { EndToEndFixture::dictate(clip); }
    bool dictateUntilHeard() { return EndToEndFixture::dictateUntilHeard(clip); }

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

    const std::vector<int16_t> clip = spokenClip(spoken);
    TargetWindow target;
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
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == userClipboard; }))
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
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == userClipboard; }));
}

// On a busy machine the talk key goes down the moment the application's window appears: the
// press is answered, with the text or with the sentence that the speech model is still getting
// ready, never with silence.
class StartingDictationEndToEnd : public EndToEndFixture
{ };

TEST_F(StartingDictationEndToEnd, APressAsSoonAsTheWindowAppearsGetsTheTextOrASentence)
{
    TargetWindow target;
    ASSERT_TRUE(target.ready()) << "the target window did not start";
    const AccessibleReading::Announcements announcements;
    ASSERT_TRUE(announcements.listening());
    const BusyMachine busy;
    ASSERT_GT(busy.spinning(), 0);
    answerNext(answer);
    ASSERT_TRUE(startParlo()) << seen();
    ASSERT_TRUE(target.focus(QStringLiteral("text")));
    dictate(spokenClip(spoken));

    const QString starting = QStringLiteral("still getting ready");
    QString text;
    const bool answered = waitUntil(
        [&] {
            text = target.text(QStringLiteral("text")).value_or(QString());
            return text == formatted
                || announcements.heard().join(QLatin1Char('\n')).contains(starting);
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(answered) << "field: " << text.toStdString() << "\nheard: "
                          << announcements.heard().join(QStringLiteral(" | ")).toStdString() << "\n"
                          << seen();
}

} // namespace
