// The dictionary and help pages on the application model.

#include "MainWindowFixture.h"

#include "Store/SettingsStore.h"
#include "Tessel.h"
#include "Windows/DictionaryPage.h"
#include "Windows/HelpPage.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Checks the dictionary and help pages, both built on the model's settings holder, so make() has
// to come first. What is typed or clicked on the dictionary page goes into the model's settings
// and from there to the store; changes made elsewhere with change() have to appear on the open
// page. The pages are never shown, so the tests ask isHidden() about single widgets. The help
// tests use the plain fixture and read the page's texts as data.
class DictionaryPageTest : public MainWindowFixture
{
protected:
    void type(DictionaryPage &page, const QString &text)
    {
        // Replaces whatever the field still holds, including a word that was refused before.
        page.wordField()->setText(text);
        QTest::keyClick(page.wordField(), Qt::Key_Return);
    }
    // Reads with a new store over the same defaults, so it tells what was really saved and not
    // what the model holds in memory.
    QStringList stored() const { return SettingsStore(defaults).load().dictionaryWords; }
};

} // namespace

TEST_F(DictionaryPageTest, AddsTrimmedWordsThroughTheSettingsNewestFirst)
{
    make();
    DictionaryPage page(model->settingsHolder());
    EXPECT_EQ(page.title()->text(), QStringLiteral("Dictionary"));
    EXPECT_TRUE(page.explanation()->text().startsWith(QStringLiteral("Names and terms ")
                                                      + Tessel::name + QStringLiteral(" should")));
    EXPECT_EQ(page.emptyLabel()->text(), QStringLiteral("No words yet."));
    // isVisible() would be false for everything here, as the page is not shown. isHidden() tells
    // only whether the label itself was hidden.
    EXPECT_FALSE(page.emptyLabel()->isHidden());
    EXPECT_TRUE(page.box()->isHidden());
    EXPECT_EQ(page.wordField()->placeholderText(), QStringLiteral("Add a word or name"));
    EXPECT_EQ(page.wordField()->width(), 260);

    // The spaces before the word and the space and tab after it must be gone from the stored word.
    // Adding it also empties the field.
    type(page, QStringLiteral("  Okonkwo \t"));
    EXPECT_EQ(page.wordField()->text(), QString());
    page.wordField()->setText(QStringLiteral("Nakamura"));
    // The button is the second way to add a word, next to the Return key.
    page.addButton()->click();
    EXPECT_EQ(model->settings().dictionaryWords,
              (QStringList {QStringLiteral("Okonkwo"), QStringLiteral("Nakamura")}));
    EXPECT_EQ(stored(), model->settings().dictionaryWords); // saved by the model
    // The settings keep the words in the order they were added; the page shows them the other way
    // round, newest on top.
    EXPECT_EQ(page.shownWords(),
              (QStringList {QStringLiteral("Nakamura"), QStringLiteral("Okonkwo")}));
    EXPECT_EQ(page.dividers(), 1);
    EXPECT_TRUE(page.emptyLabel()->isHidden());
    // The buttons follow the order shown, so the first one belongs to the newest word.
    EXPECT_EQ(page.removeButtons().first()->accessibleName(), QStringLiteral("Remove Nakamura"));
}

TEST_F(DictionaryPageTest, IgnoresEmptyAndDuplicateWordsAndKeepsTheText)
{
    make();
    change([](TesselSettings &s) { s.dictionaryWords = {QStringLiteral("Okonkwo")}; });
    DictionaryPage page(model->settingsHolder());
    page.wordField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(page.addButton()->isEnabled());
    // The disabled button does not stop the Return key, so the key is tried as well. It must add
    // nothing and leave the field alone.
    QTest::keyClick(page.wordField(), Qt::Key_Return);
    EXPECT_EQ(page.wordField()->text(), QStringLiteral("   "));

    // Trimmed, this equals a word already there. It is refused and the text stays in the field as
    // typed, with its space.
    type(page, QStringLiteral("Okonkwo "));
    EXPECT_EQ(page.wordField()->text(), QStringLiteral("Okonkwo "));
    EXPECT_EQ(model->settings().dictionaryWords, QStringList {QStringLiteral("Okonkwo")});

    // Upper and lower case make different words, so this one is no duplicate and is added.
    type(page, QStringLiteral("okonkwo"));
    EXPECT_EQ(model->settings().dictionaryWords,
              (QStringList {QStringLiteral("Okonkwo"), QStringLiteral("okonkwo")}));
    EXPECT_EQ(page.dividers(), 1);
}

TEST_F(DictionaryPageTest, RemovesEveryCopyAndShowsWordsAddedElsewhere)
{
    make();
    // Written straight into the settings, because the page itself would refuse the second "a".
    change([](TesselSettings &s) {
        s.dictionaryWords = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")};
    });
    DictionaryPage page(model->settingsHolder());
    EXPECT_EQ(page.dividers(), 2);
    // Removes by word and not by row: from a, b, a only b is left, so one click takes two rows
    // away. The page shows the newest first, which makes the last button that of the first stored
    // word.
    page.removeButtons().last()->click(); // the oldest "a"
    QApplication::processEvents();
    EXPECT_EQ(model->settings().dictionaryWords, QStringList {QStringLiteral("b")});
    EXPECT_EQ(stored(), QStringList {QStringLiteral("b")});
    EXPECT_EQ(page.dividers(), 0);

    change([](TesselSettings &s) { s.dictionaryWords.append(QStringLiteral("Learned")); });
    EXPECT_EQ(page.shownWords().first(), QStringLiteral("Learned"));

    // The buttons are asked for again before each click, since the first removal changes the rows.
    // The second call must already give the button of the word that is left.
    page.removeButtons().first()->click();
    page.removeButtons().first()->click();
    QApplication::processEvents();
    EXPECT_TRUE(model->settings().dictionaryWords.isEmpty());
    EXPECT_FALSE(page.emptyLabel()->isHidden());
}

using HelpPageTest = MainWindowFixture;

TEST_F(HelpPageTest, NamesTheTalkKeyAndFollowsIt)
{
    make();
    // Set before the page is built, so the first half checks what the page reads when it is made
    // and the second half how it follows a later change.
    change([](TesselSettings &s) { s.talkKey = HotkeyKey::rightCommand; });
    HelpPage page(model->settingsHolder());
    EXPECT_EQ(page.title()->text(), QStringLiteral("Help"));
    const QList<HelpPage::Row> rows = page.shownRows();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0], (HelpPage::Row {"Hold Right Super", "Talk, then let go to type it"}));
    EXPECT_EQ(rows[1],
              (HelpPage::Row {"Double-tap Right Super", "Talk hands-free; tap again to stop"}));
    EXPECT_EQ(rows[3], (HelpPage::Row {"Ctrl+Alt+V", "Type your last result again"}));
    QStringList notes = page.shownNotes();
    // The note about the left and right key exists only for a key that has two sides. With Fn it
    // goes, leaving four notes, and the one after it moves up to index 0.
    ASSERT_EQ(notes.size(), 5);
    EXPECT_EQ(notes[0],
              QStringLiteral("Use the Right Super key; the one on the left does nothing."));
    EXPECT_EQ(notes[2],
              QStringLiteral("Your computer\u2019s speakers are muted while ") + Tessel::name
                  + QStringLiteral(" listens, so music is not written down. Headphones "
                                   "are left alone."));

    change([](TesselSettings &s) { s.talkKey = HotkeyKey::function; });
    // Asked for again, because `rows` was taken while the other key was set.
    EXPECT_EQ(page.shownRows()[0].key, QStringLiteral("Hold Fn"));
    EXPECT_EQ(page.shownRows()[1].key, QStringLiteral("Double-tap Fn"));
    notes = page.shownNotes();
    ASSERT_EQ(notes.size(), 4);
    EXPECT_EQ(
        notes[0],
        QStringLiteral("Hands-free listening stops by itself after 30 seconds without speech."));
}

TEST_F(HelpPageTest, RunSetupAgainAsksForSetup)
{
    make();
    HelpPage page(model->settingsHolder());
    int setups = 0;
    QObject::connect(&page, &HelpPage::setupAsked, [&] { ++setups; });
    page.setupButton()->click();
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(page.supportLabel()->text(),
              QStringLiteral("Questions or problems: ") + HelpPage::supportAddress);
    // Tests this one flag among those set: the address must be selectable with the mouse, so that
    // it can be copied.
    EXPECT_TRUE(page.supportLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(page.supportLabel()->textFormat(), Qt::PlainText);
}
