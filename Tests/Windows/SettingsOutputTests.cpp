/*
 * Drives the output settings tab and its parts with a scripted list of applications in place of a
 * real desktop. Tests fill `applications` and the model first, build the tab with makeTab(), and
 * then check both directions: a click or typed text must reach the model, and a change() on the
 * model must reach the widgets already on screen. Smaller tests cover the corrections row, the
 * display names and the app label on their own, and the last one renders pictures of the tab empty
 * and filled.
 */
#include "OutputFixture.h"

#include "Shell/ModelParts.h"
#include "Store/CorrectionStore.h"
#include "Support/TestHome.h"
#include "Windows/AppLabel.h"
#include "Windows/CorrectionsSummary.h"
#include "Windows/RunningApps.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

using SettingsOutputTests = OutputFixture;

namespace {

// Every application made here shares one desktop file path; only the name and the icon differ
// between them.
InstalledApplication installedAs(const QString &name, const QString &icon = {})
{
    return {QStringLiteral("/usr/share/applications/x.desktop"), name, icon};
}

} // namespace

TEST_F(SettingsOutputTests, LearningSwitchStylePickerAndNotesWriteTheModelAndFollowIt)
{
    makeTab();
    // Found by object name, so renaming the widget breaks the test. The assertion below stops it
    // before a null pointer is used.
    auto *learn = tab->findChild<QCheckBox *>("learnFromCorrections");
    ASSERT_NE(learn, nullptr);
    EXPECT_EQ(learn->text(), "Learn from my fixes in History");
    EXPECT_TRUE(learn->isChecked());
    learn->click();
    EXPECT_FALSE(model->settings().learnFromCorrections);
    // A second store reading the same defaults shows that the click was saved, not just held in
    // the model.
    EXPECT_FALSE(SettingsStore(defaults).load().learnFromCorrections);
    change([](TesselSettings &s) { s.learnFromCorrections = true; });
    EXPECT_TRUE(learn->isChecked());

    auto *style = tab->findChild<QComboBox *>("delimiterStyle");
    ASSERT_NE(style, nullptr);
    // Order and wording both count here, and pick() below selects by this same text.
    EXPECT_EQ(rows(style),
              (QStringList {"$...$ and $$...$$", "\\(...\\) and \\[...\\]", "Raw LaTeX",
                            "Readable text (x², ½, √x)"}));
    EXPECT_EQ(style->currentText(), "$...$ and $$...$$");
    pick(style, "Raw LaTeX");
    EXPECT_EQ(model->settings().delimiterStyle, DelimiterStyle::raw);
    change([](TesselSettings &s) { s.delimiterStyle = DelimiterStyle::latexBrackets; });
    EXPECT_EQ(style->currentText(), "\\(...\\) and \\[...\\]");

    // Each keystroke is saved.
    QPlainTextEdit *notes = tab->notesEditor();
    notes->setFocus();
    notes->insertPlainText(QStringLiteral("b"));
    EXPECT_EQ(model->settings().notationNotes, "b");
    // The two insertions join to "bold vectors" only if the cursor stays behind the "b". If saving
    // the first one reset the editor and moved the cursor to the start, the result would be "old
    // vectorsb".
    notes->insertPlainText(QStringLiteral("old vectors"));
    EXPECT_EQ(SettingsStore(defaults).load().notationNotes, "bold vectors");
    change([](TesselSettings &s) { s.notationNotes = QStringLiteral("synced notes"); });
    EXPECT_EQ(notes->toPlainText(), "synced notes");
    auto *hint = tab->findChild<QLabel *>("notesHint");
    EXPECT_EQ(hint->text(),
              "Sent with every request, for example \"write vectors in bold\" or "
              "\"use \\mathrm{d} for differentials\".");
}

TEST_F(SettingsOutputTests, CorrectionsSummaryCountsOnShowAndForgets)
{
    // Only 1 takes the singular; 0 is plural like the larger counts.
    const std::pair<int, QString> texts[] {
        {0, "0 fixes saved"}, {1, "1 fix saved"}, {2, "2 fixes saved"}, {12, "12 fixes saved"}};
    for (const auto &[count, text] : texts)
        EXPECT_EQ(CorrectionsSummary::describe(count), text);

    make();
    model->corrections()->add(QStringLiteral("ex"), DictationMode::dictate, QStringLiteral("x"));
    model->corrections()->add(QStringLiteral("why"), DictationMode::dictate, QStringLiteral("y"));
    CorrectionsSummary summary(model->corrections());
    // The store already holds two fixes, but the row has not been shown yet, so its count is still
    // 0 and there is nothing to forget.
    EXPECT_EQ(summary.count(), 0);
    EXPECT_FALSE(summary.forgetButton()->isEnabled());
    summary.show();
    EXPECT_EQ(summary.text()->text(), "2 fixes saved");
    EXPECT_TRUE(summary.forgetButton()->isEnabled());

    // Fixes learned while on screen show only when the row comes on screen again.
    model->corrections()->add(QStringLiteral("zed"), DictationMode::dictate, QStringLiteral("z"));
    EXPECT_EQ(summary.count(), 2);
    // A settings change does not make the visible row read the store again either: it stays at 2
    // while the store holds 3.
    change([](TesselSettings &s) { s.learnFromCorrections = false; });
    EXPECT_EQ(summary.count(), 2);
    summary.hide();
    summary.show();
    EXPECT_EQ(summary.text()->text(), "3 fixes saved");

    summary.forgetButton()->click();
    // Forgetting empties the store and refreshes the row at once, without the hide and show that
    // new fixes need.
    EXPECT_TRUE(model->corrections()->load().isEmpty());
    EXPECT_EQ(summary.text()->text(), "0 fixes saved");
    EXPECT_FALSE(summary.forgetButton()->isEnabled());
}

TEST_F(SettingsOutputTests, AppRowsSortByIdCaseSensitivelyNotByName)
{
    // Names and ids run in opposite orders, so sorting by name would put com.b.alpha ahead of
    // com.a.zeta.
    applications->installedApplications.insert("com.b.alpha", installedAs("Alpha"));
    applications->installedApplications.insert("com.a.zeta", installedAs("Zeta"));
    make();
    change([](TesselSettings &s) {
        s.perAppDelimiters = {{"com.b.alpha", DelimiterStyle::raw},
                              {"com.a.zeta", DelimiterStyle::latexBrackets},
                              {"Org.upper", DelimiterStyle::readable}};
    });
    makeTab();
    // "Org.upper" comes first because a capital "O" sorts before a lower-case "c" when case
    // counts.
    EXPECT_EQ(shownApps(), (QStringList {"Org.upper", "com.a.zeta", "com.b.alpha"}));
    EXPECT_EQ(appRow("com.a.zeta")->picker->currentText(), "\\(...\\) and \\[...\\]");
    EXPECT_EQ(appRow("com.a.zeta")->picker->width(), 200);
    EXPECT_EQ(appRow("com.b.alpha")->remove->accessibleName(), "Remove Alpha");
    // Not installed: the id stands for the name.
    EXPECT_EQ(appRow("Org.upper")->remove->accessibleName(), "Remove Org.upper");
}

TEST_F(SettingsOutputTests, AppRowsChangeAndRemoveTheirEntryAndFollowTheModel)
{
    make();
    // Set before the tab is built, so this row comes from the initial fill; the "gimp" row further
    // down has to appear in a tab that is already open.
    change([](TesselSettings &s) { s.perAppDelimiters = {{"code", DelimiterStyle::raw}}; });
    makeTab();
    pick(appRow("code")->picker, "$...$ and $$...$$");
    EXPECT_EQ(model->settings().perAppDelimiters.value("code"), DelimiterStyle::dollar);
    // The same row must follow a change that did not come from its own picker.
    change([](TesselSettings &s) { s.perAppDelimiters["code"] = DelimiterStyle::readable; });
    EXPECT_EQ(appRow("code")->picker->currentText(), "Readable text (x², ½, √x)");

    appRow("code")->remove->click();
    collect();
    EXPECT_TRUE(model->settings().perAppDelimiters.isEmpty());
    EXPECT_TRUE(shownApps().isEmpty());
    change([](TesselSettings &s) { s.perAppDelimiters["gimp"] = DelimiterStyle::raw; });
    EXPECT_EQ(shownApps(), QStringList {"gimp"});
}

TEST_F(SettingsOutputTests, MenuOffersRegularAppsOncePerIdSortedByNameWithoutParloOrListedOnes)
{
    applications->run("org.example.beta", "beta");
    applications->run(Tessel::bundleIdentifier, "Parlo");
    // The false marks an application that is not a regular one, which the menu leaves out.
    applications->run("org.example.agent", "Agent", false);
    // Without an id there is no key to store a style under, so this one cannot be offered.
    applications->applications.push_back({std::nullopt, "Nameless", true});
    applications->run("org.example.alpha", "Alpha");
    // Same id as the line before: the menu keeps one item, and the first name, "Alpha", wins.
    applications->run("org.example.alpha", "Alpha second window");
    applications->run("org.example.gamma", "gamma");
    applications->run("org.example.listed", "Listed");
    // Its name also starts with "Parlo", yet it stays in the menu, so the program's own entry is
    // not recognised by that prefix.
    applications->run("ParloLoose");
    make();
    change([](TesselSettings &s) {
        s.perAppDelimiters = {{"org.example.listed", DelimiterStyle::raw}};
    });
    makeTab();
    // Nine running entries leave four items. Case is ignored in the order; otherwise "ParloLoose"
    // would come before "beta".
    EXPECT_EQ(menuItems(), (QStringList {"Alpha", "beta", "gamma", "ParloLoose"}));

    // A new app starts at "readable", whatever the global style, and leaves the menu.
    change([](TesselSettings &s) { s.delimiterStyle = DelimiterStyle::raw; });
    // The global style is raw at this point, so the "readable" below cannot have been taken from
    // it.
    chooseFromMenu("beta");
    collect();
    EXPECT_EQ(model->settings().perAppDelimiters.value("org.example.beta"),
              DelimiterStyle::readable);
    EXPECT_EQ(shownApps(), (QStringList {"org.example.beta", "org.example.listed"}));
    EXPECT_EQ(appRow("org.example.beta")->picker->currentText(), "Readable text (x², ½, √x)");
    EXPECT_EQ(menuItems(), (QStringList {"Alpha", "gamma", "ParloLoose"}));

    // Removed, it is offered again, and choosing it again gives "readable" once more.
    pick(appRow("org.example.beta")->picker, "Raw LaTeX");
    // The entry was switched to raw just before its removal. Getting "readable" on the second
    // choice shows that the old style is not remembered.
    appRow("org.example.beta")->remove->click();
    collect();
    EXPECT_EQ(menuItems(), (QStringList {"Alpha", "beta", "gamma", "ParloLoose"}));
    chooseFromMenu("beta");
    EXPECT_EQ(model->settings().perAppDelimiters.value("org.example.beta"),
              DelimiterStyle::readable);
}

TEST_F(SettingsOutputTests, MenuIsEmptyWhenNothingQualifiesAndTheSectionHoldsOnlyTheMenu)
{
    // The only running application is the program itself, which is filtered out, so the menu has
    // no items while its button remains.
    applications->run(Tessel::bundleIdentifier, "Parlo");
    makeTab();
    EXPECT_TRUE(tab->appRows().isEmpty());
    EXPECT_TRUE(menuItems().isEmpty());
    EXPECT_EQ(tab->addAppButton()->text(), "Add an app");
}

TEST_F(SettingsOutputTests, DisplayNamesLoseEveryDotApp)
{
    // Every ".app" goes, not just the last: "My.appTool.app" becomes "MyTool". The match is
    // case-sensitive, so "Big.APP" stays, and an id that is not installed is returned untouched,
    // as with "gone.app".
    applications->installedApplications.insert("tool", installedAs("Tool.app"));
    applications->installedApplications.insert("mid", installedAs("My.appTool.app"));
    applications->installedApplications.insert("upper", installedAs("Big.APP"));
    const std::pair<QString, QString> cases[] {
        {"tool", "Tool"}, {"mid", "MyTool"}, {"upper", "Big.APP"}, {"gone.app", "gone.app"}};
    for (const auto &[id, name] : cases)
        EXPECT_EQ(RunningApps::displayName(id, *applications), name) << id.toStdString();
}

TEST_F(SettingsOutputTests, AppLabelShowsIconOnlyForInstalledApps)
{
    applications->installedApplications.insert("tool", installedAs("Tool & Co", "folder"));
    AppLabel installed("tool", *applications);
    ASSERT_NE(installed.icon(), nullptr);
    EXPECT_EQ(installed.icon()->size(), QSize(18, 18));
    EXPECT_EQ(installed.name()->text(), "Tool & Co");
    // Plain text keeps a name that contains markup from being interpreted as rich text.
    EXPECT_EQ(installed.name()->textFormat(), Qt::PlainText);
    AppLabel missing("gone.example", *applications);
    // An application that is not installed gets no icon widget at all, and its id serves as the
    // name.
    EXPECT_EQ(missing.icon(), nullptr);
    EXPECT_EQ(missing.name()->text(), "gone.example");
}

TEST_F(SettingsOutputTests, SettingsViewShowsTheTabAsOutput)
{
    make();
    // The lambda gives the microphone picker an empty device list, so the result does not depend
    // on the machine's hardware.
    SettingsView view(ModelParts::settings(*model), false,
                      new MicrophonePicker(model->settingsHolder(),
                                           [] { return std::vector<Microphones::Device> {}; }));
    EXPECT_NE(view.findChild<OutputSettings *>("outputSettings"), nullptr);
    // Only the end of the tab's text is compared, so something may stand before the word. Index 2
    // is the third tab, which fixes its position too.
    EXPECT_TRUE(view.tabs()->tabText(2).endsWith("Output"));
}

TEST_F(SettingsOutputTests, RendersEachState)
{
    applications->installedApplications.insert("org.example.alpha", installedAs("Alpha"));
    applications->run("org.example.alpha", "Alpha");
    make();
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        const QString suffix = appearance == Appearance::light ? "light" : "dark";
        // Both passes share one model. Without this reset, the dark "empty" picture would show the
        // entries filled in during the light pass.
        change([](TesselSettings &s) {
            s.perAppDelimiters.clear();
            s.snippets.clear();
            s.dictionaryWords.clear();
            s.notationNotes.clear();
        });
        makeTab();
        render(*tab, {500, 1000}, appearance,
               TestHome::picturePath("parlo-output-empty-" + suffix + ".png"));
        change([](TesselSettings &s) {
            // One installed application and one that is not, so the picture holds both kinds of
            // row: a display name and a bare id.
            s.perAppDelimiters = {{"org.example.alpha", DelimiterStyle::readable},
                                  {"Org.gone", DelimiterStyle::raw}};
            s.snippets = {{QUuid::createUuid(), "my email", "alex.morgan@example.com"},
                          {QUuid::createUuid(), "sign off",
                           "Best wishes,\nAlex — a long sign-off that wraps onto a second line "
                           "and then a third line that is cut away"}};
            s.dictionaryWords = {"Lagrangian", "Orvina"};
            s.notationNotes = "write vectors in bold";
        });
        collect();
        // Taller than the empty picture, 1250 against 1000, since the filled lists take more room.
        render(*tab, {500, 1250}, appearance,
               TestHome::picturePath("parlo-output-filled-" + suffix + ".png"));
    }
}
