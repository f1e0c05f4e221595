// Learning from the user's own fix, with the real edit watcher: a result dictated into another
// application's field is corrected there through XTest, and once the change has settled the
// new word is in the dictionary and the bar says so; a fix that only deletes teaches nothing.
#include "Support/AccessibleReading.h"
#include "Support/EndToEndFixture.h"
#include "Support/PulseTesting.h"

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

} // namespace
