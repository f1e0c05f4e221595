/*
 * Checks how dictionary words and snippets are edited, first the rules alone and then the widgets.
 * Two plain tests pass tables of input to DictionaryWords and SnippetsEditor::snippet(); the
 * fixture tests fetch an editor from the tab, type, click or press Return, and compare the stored
 * settings with the rows on show. The model's settings are the state shared by both sides: an edit
 * has to arrive there, and a change made there directly has to come back to the rows. The tab must
 * be made before an editor is fetched from it.
 */
#include "OutputFixture.h"

#include "Windows/DictionaryEditor.h"
#include "Windows/DictionaryWords.h"
#include "Windows/HintField.h"
#include "Windows/SnippetsEditor.h"

#include <QPushButton>
#include <QTest>

using SettingsEditorsTests = OutputFixture;

namespace {

// One visible word in two encodings: a single U+00E9 here, a plain e followed by the combining
// accent U+0301 below. QString's == calls them different, so a test that uses both shows that the
// comparison goes by canonical equivalence.
const QString precomposed = QStringLiteral("caf\u00E9");
const QString decomposed = QStringLiteral("cafe\u0301");

} // namespace

// The expected value is the whole list after adding, or nullopt when the word is refused. With
// "Lagrangian" stored, " Lagrangian " is trimmed to the stored word and refused, while
// "lagrangian" is appended as a second word.
TEST(DictionaryWordsRules, TrimsAndRefusesEmptyAndCanonicallyEqualWords)
{
    struct Case
    {
        QStringList stored;
        QString typed;
        std::optional<QStringList> result;
    };
    const Case cases[] {
        {{}, "  Orvina\n", QStringList {"Orvina"}},
        {{}, "\t\u00A0Noether\u2029", QStringList {"Noether"}},
        {{"a"}, " \n\t ", std::nullopt},
        {{"a"}, "", std::nullopt},
        {{"Lagrangian"}, "Lagrangian", std::nullopt},
        {{"Lagrangian"}, " Lagrangian ", std::nullopt},
        // Letter case and accents count.
        {{"Lagrangian"}, "lagrangian", QStringList {"Lagrangian", "lagrangian"}},
        {{"cafe"}, precomposed, QStringList {"cafe", precomposed}},
        // Canonically equivalent forms are the same word.
        {{precomposed}, decomposed, std::nullopt},
        {{decomposed}, precomposed, std::nullopt},
        // Inside spaces stay.
        {{}, " two  words ", QStringList {"two  words"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DictionaryWords::adding(c.stored, c.typed), c.result) << c.typed.toStdString();

    // Removing uses the same equality as adding: the precomposed word takes out entries 1 and 3,
    // and x and y keep their order.
    EXPECT_EQ(DictionaryWords::removing({"x", precomposed, "y", decomposed}, precomposed),
              (QStringList {"x", "y"}));
}

// The cue loses white space within a line at both ends, including U+2003 and U+00A0, but "\nx\n"
// keeps its newlines. The text is stored as typed, so three spaces are a valid text and an empty
// one is refused.
TEST(SnippetsEditorRules, TrimsOnlySpacesAndTabsOfTheCueAndNothingOfTheText)
{
    struct Case
    {
        QString cue, text;
        std::optional<std::pair<QString, QString>> stored;
    };
    const Case cases[] {
        {"  my email\t", "a@b.example", std::pair<QString, QString> {"my email", "a@b.example"}},
        {"\u2003sig\u00A0", "  spaced text  ",
         std::pair<QString, QString> {"sig", "  spaced text  "}},
        {"x", "   ", std::pair<QString, QString> {"x", "   "}},
        {"\nx\n", "t", std::pair<QString, QString> {"\nx\n", "t"}},
        {"   ", "text", std::nullopt},
        {"cue", "", std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<Snippet> made = SnippetsEditor::snippet(c.cue, c.text);
        // Has to stop the test on a mismatch, because the checks below read c.stored, which is
        // empty for a refused case.
        ASSERT_EQ(made.has_value(), c.stored.has_value()) << c.cue.toStdString();
        if (made) {
            EXPECT_EQ(made->cue, c.stored->first);
            EXPECT_EQ(made->text, c.stored->second);
            EXPECT_FALSE(made->id.isNull());
        }
    }
}

TEST_F(SettingsEditorsTests, DictionaryAddsByButtonAndReturnAndKeepsADuplicateInTheField)
{
    makeTab();
    DictionaryEditor *editor = tab->dictionaryEditor();
    EXPECT_FALSE(editor->addButton()->isEnabled());
    // The button follows the trimmed text: this input enables it, and the three spaces further
    // down leave it disabled.
    editor->wordField()->setText(QStringLiteral("  Lagrangian "));
    EXPECT_TRUE(editor->addButton()->isEnabled());
    editor->addButton()->click();
    EXPECT_EQ(model->settings().dictionaryWords, QStringList {"Lagrangian"});
    EXPECT_TRUE(editor->wordField()->text().isEmpty());
    EXPECT_EQ(editor->shownWords(), QStringList {"Lagrangian"});

    editor->wordField()->setText(precomposed);
    QTest::keyClick(editor->wordField(), Qt::Key_Return);
    EXPECT_EQ(model->settings().dictionaryWords, (QStringList {"Lagrangian", precomposed}));

    // Equals the second stored word in its other encoding. Return and the button are both tried;
    // neither may add it, and the typed text stays for the user to change.
    editor->wordField()->setText(decomposed);
    QTest::keyClick(editor->wordField(), Qt::Key_Return);
    editor->addButton()->click();
    EXPECT_EQ(model->settings().dictionaryWords, (QStringList {"Lagrangian", precomposed}));
    EXPECT_EQ(editor->wordField()->text(), decomposed);

    editor->wordField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(editor->addButton()->isEnabled());
    // Return must obey the same rule as the disabled button, so the count stays at two.
    QTest::keyClick(editor->wordField(), Qt::Key_Return);
    EXPECT_EQ(model->settings().dictionaryWords.size(), 2);
}

TEST_F(SettingsEditorsTests, DictionaryRemoveTakesEveryCopyAndFollowsOtherChanges)
{
    make();
    // Puts the duplicate straight into the settings, since adding through the editor would refuse
    // it.
    change([](TesselSettings &s) { s.dictionaryWords = {"Orvina", "Noether", "Orvina"}; });
    makeTab();
    DictionaryEditor *editor = tab->dictionaryEditor();
    EXPECT_EQ(editor->shownWords(), (QStringList {"Orvina", "Noether", "Orvina"}));
    EXPECT_EQ(editor->removeButtons().first()->accessibleName(), "Remove Orvina");
    // One click on the first row removes entries 0 and 2, because removal goes by word and not by
    // row.
    editor->removeButtons().first()->click();
    collect();
    EXPECT_EQ(model->settings().dictionaryWords, QStringList {"Noether"});
    EXPECT_EQ(editor->shownWords(), QStringList {"Noether"});
    // Learned or synchronised elsewhere.
    change([](TesselSettings &s) { s.dictionaryWords.append("Hilbert"); });
    EXPECT_EQ(editor->shownWords(), (QStringList {"Noether", "Hilbert"}));
}

TEST_F(SettingsEditorsTests, SnippetsAddOnlyByTheButtonInOrderAndRemoveById)
{
    makeTab();
    SnippetsEditor *editor = tab->snippetsEditor();
    EXPECT_FALSE(editor->addButton()->isEnabled());
    editor->cueField()->setText(QStringLiteral("   "));
    editor->textField()->setText(QStringLiteral("text"));
    EXPECT_FALSE(editor->addButton()->isEnabled());
    editor->cueField()->setText(QStringLiteral(" my email "));
    // A text of two spaces is enough to enable the button, whereas a cue of spaces was not.
    editor->textField()->setText(QStringLiteral("  "));
    EXPECT_TRUE(editor->addButton()->isEnabled());

    // Both fields now hold a draft the button would accept, so an empty list shows that Return
    // itself adds nothing.
    QTest::keyClick(editor->cueField(), Qt::Key_Return);
    QTest::keyClick(editor->textField(), Qt::Key_Return);
    EXPECT_TRUE(model->settings().snippets.isEmpty());

    editor->textField()->setText(QStringLiteral(" a@b.example "));
    editor->addButton()->click();
    EXPECT_TRUE(editor->cueField()->text().isEmpty());
    EXPECT_TRUE(editor->textField()->text().isEmpty());
    editor->cueField()->setText(QStringLiteral("my email"));
    editor->textField()->setText(QStringLiteral("second"));
    editor->addButton()->click();
    // A copy taken before the removal, so that the surviving id can be compared with it later.
    const QList<Snippet> snippets = model->settings().snippets;
    ASSERT_EQ(snippets.size(), 2);
    EXPECT_EQ(snippets[0].cue, "my email");
    EXPECT_EQ(snippets[0].text, " a@b.example ");
    EXPECT_EQ(snippets[1].text, "second");
    EXPECT_NE(snippets[0].id, snippets[1].id);
    EXPECT_EQ(editor->shownCues(), (QStringList {"“my email”", "“my email”"}));
    EXPECT_EQ(editor->removeButtons()[1]->accessibleName(), "Remove snippet my email");

    // Both rows show the same cue, so only the id can tell which snippet the click should remove.
    editor->removeButtons()[1]->click();
    collect();
    ASSERT_EQ(model->settings().snippets.size(), 1);
    EXPECT_EQ(model->settings().snippets[0].id, snippets[0].id);
    // Prepending rather than appending shows that the rows follow the stored order.
    change([](TesselSettings &s) {
        s.snippets.prepend({QUuid::createUuid(), QStringLiteral("sig"), QStringLiteral("Alex")});
    });
    EXPECT_EQ(editor->shownCues(), (QStringList {"“sig”", "“my email”"}));
}
