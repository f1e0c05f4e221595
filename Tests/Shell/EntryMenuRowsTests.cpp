/*
 * Checks the tray menu first as data, then as a real QMenu. A MenuFacts goes into menuRows, which
 * returns the rows in menu order; the table of states compares them as text lines, while single
 * tests look at titles, actions, shortcuts and elision. The later tests pass the same rows to
 * MenuContent::fill and read the resulting QActions back, relying on one action per row so that
 * row and action indexes agree. The last test covers when a MenuContent asks for its facts again:
 * on aboutToShow and after scheduleRebuild.
 */
#include "Shell/MenuContent.h"
#include "Shell/MenuRows.h"
#include "Support/TestHome.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// One line per row: "---" a separator, "| text" a text row, "[x] title" an enabled command and
// "[ ] title" a disabled one.
QStringList describe(const QList<MenuRow> &rows)
{
    QStringList lines;
    for (const MenuRow &row : rows) {
        switch (row.kind) {
        case MenuRow::Kind::separator:
            lines << QStringLiteral("---");
            break;
        case MenuRow::Kind::text:
            // The text form of a text row has no place for its enabled state, so an enabled one is
            // reported here instead of in the comparison.
            EXPECT_FALSE(row.enabled) << row.title.toStdString();
            lines << QStringLiteral("| ") + row.title;
            break;
        case MenuRow::Kind::command:
            lines << (row.enabled ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + row.title;
            break;
        }
    }
    return lines;
}

// The base state that tests and cases start from: every window exists, and there is no last
// result. Fields not set here keep their MenuFacts defaults, which the expected rows also depend
// on, such as Right Alt as the talk key.
MenuFacts allWindows()
{
    MenuFacts facts;
    facts.statusText = QStringLiteral("Ready");
    facts.hasSettingsWindow = facts.hasHistoryWindow = facts.hasVoiceLabWindow = true;
    facts.hasHomeWindow = facts.hasSetupWindow = true;
    return facts;
}

// The expected lists are joined from head, windows and tail. Last-result rows go between head and
// windows, the bar and Voice Lab rows between windows and tail. Each block carries its own
// separators, so a case that alters a row inside a block has to spell that block out.
const QStringList head {"| Parlo: Ready",
                        "| Hold Right Alt and speak: sentences, equations or both"};
const QStringList windows {"---", "[x] Settings…", "[x] History…"};
const QStringList tail {"[x] Open Parlo", "[x] Permissions and setup…", "---", "[x] Quit Parlo"};

struct Case
{
    const char *name;
    // Edits the allWindows() facts in place. It is called unconditionally, so a case without
    // changes still needs an empty lambda.
    std::function<void(MenuFacts &)> change;
    QStringList rows;
};

class EntryMenuRows : public ::testing::TestWithParam<Case>
{ };

TEST_P(EntryMenuRows, ListsTheRowsForTheState)
{
    MenuFacts facts = allWindows();
    GetParam().change(facts);
    EXPECT_EQ(describe(menuRows(facts)), GetParam().rows) << GetParam().name;
}

// Each case states only its difference from allWindows(). Several come in pairs that separate two
// conditions: a last result with and without editing, a moved bar shown and hidden.
INSTANTIATE_TEST_SUITE_P(
    States, EntryMenuRows,
    ::testing::Values(
        Case {"before the first dictation", [](MenuFacts &) {}, head + windows + tail},
        Case {"editable last result",
              [](MenuFacts &f) {
                  // The text alone brings in the separator, the "Last:" row and three commands;
                  // the editable flag only decides whether Edit is enabled, as the next case
                  // shows.
                  f.lastResultReadable = QStringLiteral("x² + 1");
                  f.lastResultIsEditable = true;
              },
              head
                  + QStringList {"---", "| Last: x² + 1",
                                 "[x] Paste last result again (Ctrl+Alt+V)",
                                 "[x] Edit last result (Ctrl+Alt+E)", "[x] Copy last result"}
                  + windows + tail},
        Case {"last result not editable",
              [](MenuFacts &f) { f.lastResultReadable = QStringLiteral("Hello."); },
              head
                  + QStringList {"---", "| Last: Hello.",
                                 "[x] Paste last result again (Ctrl+Alt+V)",
                                 "[ ] Edit last result (Ctrl+Alt+E)", "[x] Copy last result"}
                  + windows + tail},
        Case {"bar moved", [](MenuFacts &f) { f.hasBarPlacement = true; },
              head + windows + QStringList {"[x] Move the Bar Back to the Bottom"} + tail},
        Case {"bar moved but hidden",
              [](MenuFacts &f) {
                  // A stored placement is not enough for the move-back row: with the bar hidden
                  // the list equals the base state.
                  f.hasBarPlacement = true;
                  f.showBar = false;
              },
              head + windows + tail},
        Case {"developer mode", [](MenuFacts &f) { f.developerMode = true; },
              head + windows + QStringList {"[x] Voice Lab…"} + tail},
        Case {"updates configured", [](MenuFacts &f) { f.hasUpdateController = true; },
              head + windows
                  + QStringList {"[x] Open Parlo", "[x] Permissions and setup…",
                                 "[x] Check for Updates…", "---", "[x] Quit Parlo"}},
        Case {
            "talk key Fn and another status",
            [](MenuFacts &f) {
                f.talkKey = HotkeyKey::function;
                f.statusText = QStringLiteral("Recording…");
            },
            QStringList {"| Parlo: Recording…", "| Hold Fn and speak: sentences, equations or both"}
                + windows + tail},
        Case {"windows this build lacks",
              [](MenuFacts &f) {
                  // A missing window disables its row but does not remove it. Voice Lab needs
                  // developer mode to be listed at all, so both are set here; History keeps its
                  // window and stays enabled.
                  f.developerMode = true;
                  f.hasSettingsWindow = f.hasVoiceLabWindow = f.hasHomeWindow = false;
                  f.hasSetupWindow = false;
              },
              head
                  + QStringList {"---", "[ ] Settings…", "[x] History…", "[ ] Voice Lab…",
                                 "[ ] Open Parlo", "[ ] Permissions and setup…", "---",
                                 "[x] Quit Parlo"}}),
    [](const auto &info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, and names
        // must be unique within the suite. "bar moved" becomes "bar_moved"; other punctuation in a
        // case name would not be replaced.
        QString name = QString::fromLatin1(info.param.name);
        name.replace(u' ', u'_');
        return name.toStdString();
    });

TEST(EntryMenuRowsText, LastResultIsOneElidedLine)
{
    MenuFacts facts = allWindows();
    facts.lastResultReadable = QStringLiteral("first line\nsecond\tline & more");
    const QList<MenuRow> rows = menuRows(facts);
    // Guards the index below: row 0 is the status, 1 the talk-key hint, 2 a separator and 3 the
    // last result.
    ASSERT_GT(rows.size(), 3);
    // The newline and the tab each become a space, while the ampersand stays single: rows hold
    // plain text, and doubling belongs to literalMenuText.
    EXPECT_EQ(rows[3].title, QStringLiteral("Last: first line second line & more"));
    EXPECT_TRUE(rows[3].elided);
    EXPECT_TRUE(rows[0].elided); // a long status would widen the menu
    EXPECT_FALSE(rows[1].elided);
}

TEST(EntryMenuRowsText, AmpersandsAreDoubledForTheMenu)
{
    // QMenu reads a single ampersand as a mnemonic marker. Each one is doubled on its own, so an
    // existing pair becomes four.
    EXPECT_EQ(literalMenuText(QStringLiteral("R&D && co")), QStringLiteral("R&&D &&&& co"));
}

TEST(EntryMenuRowsText, ActionsAndShortcuts)
{
    MenuFacts facts = allWindows();
    facts.lastResultReadable = QStringLiteral("x");
    QList<MenuAction> actions;
    QList<QKeySequence> shortcuts;
    for (const MenuRow &row : menuRows(facts)) {
        if (row.kind == MenuRow::Kind::command)
            actions << row.action;
        // Shortcuts are gathered from rows of any kind. Ctrl+Alt+V and Ctrl+Alt+E appear only in
        // the titles, so they must not turn up in this list.
        if (!row.shortcut.isEmpty())
            shortcuts << row.shortcut;
    }
    EXPECT_EQ(actions,
              (QList<MenuAction> {MenuAction::pasteLastAgain, MenuAction::editLastResult,
                                  MenuAction::copyLastResult, MenuAction::openSettings,
                                  MenuAction::openHistory, MenuAction::openHome,
                                  MenuAction::openSetup, MenuAction::quit}));
    EXPECT_EQ(shortcuts,
              (QList<QKeySequence> {QKeySequence(QStringLiteral("Ctrl+,")),
                                    QKeySequence(QStringLiteral("Ctrl+Q"))}));
}

struct SymbolCase
{
    DictationState::Kind state;
    const char *symbol;
};

TEST(EntryMenuBarSymbol, FollowsTheControllerState)
{
    using K = DictationState::Kind;
    // The three working states share one symbol, and confirming and result look the same as idle.
    // A state absent from this table is not checked.
    const SymbolCase cases[] = {
        {K::recording, "waveform.circle.fill"},
        {K::transcribing, "ellipsis.circle"},
        {K::formatting, "ellipsis.circle"},
        {K::inserting, "ellipsis.circle"},
        {K::error, "exclamationmark.circle"},
        {K::idle, "function"},
        {K::confirming, "function"},
        {K::result, "function"},
    };
    for (const SymbolCase &c : cases)
        EXPECT_EQ(menuBarSymbol(c.state), QString::fromLatin1(c.symbol))
            << rawValue(c.state).toStdString();
}

} // namespace

namespace {

TEST(EntryMenuContent, FillsTheMenuAsShown)
{
    MenuFacts facts = allWindows();
    facts.statusText = QStringLiteral("Q&A ready");
    // The 200 extra characters force the elision; the ampersand comes early enough to survive the
    // cut and show its doubling.
    facts.lastResultReadable = QStringLiteral("The area is πr² & more ") + QString(200, u'x');
    QList<MenuAction> performed;
    QMenu menu;
    MenuContent::fill(menu, menuRows(facts), [&](MenuAction action) { performed << action; });

    const QList<QAction *> actions = menu.actions();
    ASSERT_EQ(actions.size(), menuRows(facts).size());
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Parlo: Q&&A ready"));
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[2]->isSeparator());

    // The long last result is cut to the menu's width and keeps its full text as a tip.
    const QAction *last = actions[3];
    EXPECT_TRUE(last->text().startsWith(QStringLiteral("Last: The area is πr² && more")));
    EXPECT_TRUE(last->text().endsWith(QStringLiteral("…")));
    // The action's text still holds the doubled ampersand, which measures one character wider than
    // the menu draws it; two average character widths leave room for that.
    EXPECT_LE(QFontMetrics(menu.font()).horizontalAdvance(last->text()),
              MenuContent::elidedWidth(menu) + QFontMetrics(menu.font()).averageCharWidth() * 2);
    // Unlike the action's text, the tip keeps the ampersand single.
    EXPECT_EQ(last->toolTip(), QStringLiteral("Last: ") + *facts.lastResultReadable);

    actions[4]->trigger(); // paste again
    actions.last()->trigger(); // quit
    EXPECT_EQ(performed, (QList<MenuAction> {MenuAction::pasteLastAgain, MenuAction::quit}));
    EXPECT_EQ(actions.last()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    // popup() returns at once, unlike exec(), so the test can process events and then grab the
    // menu.
    menu.popup(QPoint(0, 0));
    QApplication::processEvents();
    const QImage image = menu.grab().toImage();
    image.save(TestHome::picturePath(QStringLiteral("parlo-tray-menu.png")));
    EXPECT_GT(image.width(), 200);
    menu.hide();
}

TEST(EntryMenuContent, RebuildsFromFreshFactsWhenAboutToShow)
{
    MenuFacts facts = allWindows();
    // The lambda captures facts by reference, so the later assignment is visible to the next
    // rebuild. The action callback can be empty because nothing is triggered here.
    MenuContent content([&] { return facts; }, {});
    EXPECT_EQ(content.menu()->actions().size(), menuRows(facts).size());
    facts.lastResultReadable = QStringLiteral("x");
    // Emitting the signal directly avoids showing a window. The new row is read without processing
    // events, so this rebuild must happen within the signal itself.
    emit content.menu()->aboutToShow();
    EXPECT_EQ(content.menu()->actions().at(3)->text(), QStringLiteral("Last: x"));

    // Many changes in one turn rebuild once, on the next turn.
    int built = 0;
    MenuContent counted(
        [&] {
            ++built;
            return facts;
        },
        {});
    // Discards any builds made during construction, so that only the scheduled ones are counted.
    built = 0;
    counted.scheduleRebuild();
    counted.scheduleRebuild();
    // Still 0 after two requests: the work waits for the event loop, and processEvents then runs a
    // single rebuild that asks for the facts once.
    EXPECT_EQ(built, 0);
    QApplication::processEvents();
    EXPECT_EQ(built, 1);
}

} // namespace
