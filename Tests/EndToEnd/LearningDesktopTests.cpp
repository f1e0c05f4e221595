// Learning from the user's own fix, with the real edit watcher: a result dictated into another
// application's field is corrected there through XTest, and once the change has settled the
// new word is in the dictionary and the bar says so; a fix that only deletes teaches nothing.
// In Mousepad, a misheard name is corrected by hand, key by key, on a machine busy with other
// work on every processor, while the editor stalls for a moment as a starved process does; an
// editor that stops answering for good is said in the application's log.
#include "Support/AccessibleReading.h"
#include "Support/BusyMachine.h"
#include "Support/EndToEndFixture.h"
#include "Support/MousepadEditor.h"
#include "Support/PulseTesting.h"

#include <QTemporaryDir>
#include <QThread>
#include <algorithm>

#include <X11/keysym.h>

namespace {

using namespace DictationDesktop;
using PulseTesting::waitUntil;

const QString said = QStringLiteral("the cat sat");
// The result as finished for the field: a sentence ends with a full stop.
const QString inserted = QStringLiteral("the cat sat.");

class LearningEndToEnd : public EndToEndFixture
{
protected:
    void SetUp() override
    {
        EndToEndFixture::SetUp();
        ASSERT_TRUE(announcements.listening());
        ASSERT_TRUE(startParlo()) << seen();
        ASSERT_TRUE(target.ready()) << "the target window did not start";
        ASSERT_TRUE(target.focus(QStringLiteral("text")));
        answerNext({said});
        ASSERT_TRUE(dictateUntilHeard(clip)) << seen();
        ASSERT_EQ(waitForText(inserted).toStdString(), inserted.toStdString()) << seen();
    }

    // Waits (20 s at most) until the field holds `expected`; gives what it holds then.
    QString waitForText(const QString &expected)
    {
        QString last;
        waitUntil(
            [&] {
                last = target.text(QStringLiteral("text")).value_or(QString());
                return last == expected;
            },
            std::chrono::seconds(20));
        return last;
    }

    QStringList dictionary() const { return parlo->settings().dictionaryWords; }

    AccessibleReading::Announcements announcements;
    TargetWindow target;
    const std::vector<int16_t> clip = spokenClip(said);
};

TEST_F(LearningEndToEnd, ChangingAWordAddsExactlyThatWordAndTheBarSaysSo)
{
    // "cat" becomes "zorblat", as the user would type it.
    keyboard.tap(XK_Left, 5);
    keyboard.tap(XK_BackSpace, 3);
    keyboard.type(QStringLiteral("zorblat"));
    ASSERT_EQ(waitForText("the zorblat sat.").toStdString(), "the zorblat sat.");

    // The change settles for two and a half seconds between readings a few tenths apart.
    EXPECT_TRUE(waitUntil([&] { return !dictionary().isEmpty(); }, std::chrono::seconds(15)))
        << seen();
    EXPECT_EQ(dictionary(), QStringList {QStringLiteral("zorblat")});
    const QString message = QStringLiteral("Added zorblat to your dictionary");
    EXPECT_TRUE(waitUntil([&] { return announcements.heard().contains(message); }))
        << qPrintable(announcements.heard().join(QStringLiteral(" | ")));
}

TEST_F(LearningEndToEnd, DeletingAWordTeachesNothing)
{
    keyboard.tap(XK_Left, 5);
    keyboard.tap(XK_BackSpace, 4);
    ASSERT_EQ(waitForText("the sat.").toStdString(), "the sat.");

    // The next dictation takes the watched edit as it stands; once it has arrived, the edit has
    // been learned from, if at all.
    answerNext({said});
    dictate(clip);
    ASSERT_TRUE(waitUntil(
        [&] { return target.text(QStringLiteral("text")).value_or(QString()).contains("cat"); },
        std::chrono::seconds(20)))
        << seen();
    EXPECT_TRUE(dictionary().isEmpty()) << qPrintable(dictionary().join(' '));
    for (const QString &heard : announcements.heard())
        EXPECT_FALSE(heard.contains(QStringLiteral("dictionary"))) << qPrintable(heard);
}

// The recogniser took a surname for two ordinary words.
const QString misheard = QStringLiteral("I met our city yesterday.");
const QString corrected = QStringLiteral("I met Orsitti yesterday.");

class MousepadLearningEndToEnd : public EndToEndFixture
{
protected:
    void SetUp() override
    {
        EndToEndFixture::SetUp();
        ASSERT_TRUE(announcements.listening());
        // The watcher's steps, which the tests wait for.
        qputenv("QT_LOGGING_RULES", "parlo.learning.watch.debug=true");
        ASSERT_TRUE(startParlo()) << seen();
        mousepad = std::make_unique<MousepadEditor>(folder.filePath("notes.txt"));
        ASSERT_TRUE(mousepad->ready()) << "Mousepad did not show its window";
        ASSERT_TRUE(mousepad->focusText())
            << "Mousepad's text view is not on the accessibility bus";
        answerNext({misheard});
        ASSERT_TRUE(dictateUntilHeard(spokenClip(QStringLiteral("i met our city yesterday"))))
            << seen();
        ASSERT_EQ(waitForText(misheard).toStdString(), misheard.toStdString()) << seen();
    }

    QString waitForText(const QString &expected) const
    {
        return mousepad->waitForText(expected, std::chrono::seconds(30));
    }

    QStringList dictionary() const { return parlo->settings().dictionaryWords; }

    // What the application has printed so far.
    QString log()
    {
        printed += parlo->output();
        return printed;
    }

    // A person's pace: a key every 120 ms.
    static void pace() { QThread::msleep(120); }
    void press(unsigned long keysym, int times)
    {
        for (int i = 0; i < times; ++i) {
            keyboard.tap(keysym);
            pace();
        }
    }
    void typeByHand(const QString &word)
    {
        for (const QChar c : word) {
            keyboard.type(QString(c));
            pace();
        }
    }

    void TearDown() override
    {
        qunsetenv("QT_LOGGING_RULES");
        EndToEndFixture::TearDown();
    }

    // Whether the application has said `line`.
    bool hasSaid(const QString &line) { return log().contains(line); }
    static inline const QString read
        = QStringLiteral("the field was read as the insertion left it");
    static inline const QString unfound
        = QStringLiteral("no focused field could be read after the insertion");

    // The user goes back to the misheard words and takes them out.
    void deleteTheMisheardWords()
    {
        press(XK_Left, QStringLiteral(" yesterday.").size());
        press(XK_BackSpace, QStringLiteral("our city").size());
    }

    AccessibleReading::Announcements announcements;
    QTemporaryDir folder;
    std::unique_ptr<MousepadEditor> mousepad;
    QString printed;
};

TEST_F(MousepadLearningEndToEnd, ANameCorrectedByHandOnABusyMachineIsLearned)
{
    const BusyMachine busy;
    ASSERT_GT(busy.spinning(), 0);
    // The user reads the result while the watcher finds the field and reads it.
    ASSERT_TRUE(waitUntil([&] { return hasSaid(read); }, std::chrono::seconds(30)))
        << qPrintable(log());
    deleteTheMisheardWords();
    // The editor is not run while the name is typed, until a reading of the watcher times out;
    // the keys wait for the editor.
    mousepad->pause();
    typeByHand(QStringLiteral("Orsitti"));
    const bool timedOut
        = waitUntil([&] { return hasSaid(QStringLiteral("a reading of the field failed")); },
                    std::chrono::seconds(30));
    mousepad->resume();
    ASSERT_TRUE(timedOut) << qPrintable(log());
    ASSERT_EQ(waitForText(corrected).toStdString(), corrected.toStdString());

    EXPECT_TRUE(waitUntil([&] { return !dictionary().isEmpty(); }, std::chrono::seconds(30)))
        << qPrintable(log());
    EXPECT_EQ(dictionary(), QStringList {QStringLiteral("Orsitti")});
    const QString message = QStringLiteral("Added Orsitti to your dictionary");
    EXPECT_TRUE(waitUntil([&] { return announcements.heard().contains(message); }))
        << qPrintable(announcements.heard().join(QStringLiteral(" | ")));
    EXPECT_FALSE(log().contains(QStringLiteral("edit watcher"))) << qPrintable(log());
}

TEST_F(MousepadLearningEndToEnd, AnEditorThatStopsAnsweringIsSaidWithoutItsText)
{
    // The editor stops for longer than the watcher waits for a field that does not answer; the
    // user's correction waits in its keys meanwhile. First the insertion ends (on a loaded
    // machine Parlo may still be making sure the paste landed when the text shows), then the
    // watcher finds and reads the field or says it could not find it.
    ASSERT_TRUE(waitUntil([&] { return !history().isEmpty(); }, std::chrono::seconds(30)))
        << qPrintable(log());
    ASSERT_TRUE(
        waitUntil([&] { return hasSaid(read) || hasSaid(unfound); }, std::chrono::seconds(30)))
        << qPrintable(log());
    mousepad->pause();
    deleteTheMisheardWords();
    typeByHand(QStringLiteral("Orsitti"));
    // Which line depends on whether the watcher had found the field before the editor stopped:
    // on a busy machine it may not have.
    const QStringList lines {
        QStringLiteral("parlo.learning: edit watcher: the field did not answer several readings "
                       "in a row; the watch ends before any edit was read"),
        QStringLiteral("parlo.learning: edit watcher: no focused field could be read after the "
                       "insertion; it is not watched")};
    const bool said = waitUntil(
        [&] {
            const QString text = log();
            return std::any_of(lines.begin(), lines.end(),
                               [&](const QString &line) { return text.contains(line); });
        },
        std::chrono::seconds(40));
    mousepad->resume();
    EXPECT_TRUE(said) << qPrintable(log());
    EXPECT_EQ(waitForText(corrected).toStdString(), corrected.toStdString());
    EXPECT_TRUE(dictionary().isEmpty()) << qPrintable(dictionary().join(' '));
    // A watch that lost the field before reading any edit tells the user nothing was learned.
    if (log().contains(lines.first())) {
        const QString notice = QStringLiteral("Lost track of your edit, nothing learned");
        EXPECT_TRUE(waitUntil([&] { return announcements.heard().contains(notice); },
                              std::chrono::seconds(10)))
            << qPrintable(announcements.heard().join(QStringLiteral(" | ")));
    }
    for (const QString &word : {QStringLiteral("Orsitti"), QStringLiteral("city")})
        EXPECT_FALSE(log().contains(word)) << qPrintable(log());
}

} // namespace
