/*
 * Drives a HistoryView over real stores on disk and checks both what it shows and what it writes.
 * The fixture tests start from four stored records and a shown view; they find a row by its
 * record's id, press its buttons or keys, then compare labels, clipboard and stores with what is
 * expected. The copy confirmation is timed with the virtual clock. Marking, fixing and clearing
 * change the page, so tests that read a row afterwards look it up again.
 */
#include "Style/ColoredLabel.h"
#include "Windows/FixSheet.h"
#include "Windows/HistoryRow.h"
#include "Windows/HistoryView.h"
#include "Windows/RowAction.h"
#include "Windows/StatsHeader.h"

#include "HistoryFixture.h"
#include "Support/AsyncTesting.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

struct HistoryViewTest : ::testing::Test
{
    HistoryFixture f;
    QList<std::pair<DictationRecord, QString>> learned;
    // Must stay the last member: members are destroyed in reverse order, so the view goes first,
    // while the stores it points to and the list its learn callback appends to still exist.
    std::unique_ptr<HistoryView> view;

    void SetUp() override
    {
        HistoryServices services = f.services();
        services.learn = [this](const DictationRecord &r, const QString &text) {
            learned.append({r, text});
        };
        view = std::make_unique<HistoryView>(services);
        // The application model's part: a cleared history reloads every page.
        QObject::connect(view.get(), &HistoryView::historyCleared, view.get(),
                         &HistoryView::reload);
        view->resize(720, 520);
        view->show();
    }

    int rowOf(const QUuid &id) const
    {
        // The position in the filtered list doubles as the model row and the openRow() argument,
        // so these must keep the same order. A record hidden by the query gives -1.
        const DictationRecords shown = view->shown();
        for (int i = 0; i < shown.size(); ++i)
            if (shown.at(i).id == id)
                return i;
        return -1;
    }
    HistoryRow *row(const DictationRecord &record) { return view->openRow(rowOf(record.id)); }
    DictationRecord stored(const QUuid &id) const
    {
        // Loads from disk on each call instead of asking the view, so it proves that a change was
        // written. An unknown id gives a default record, not a failure.
        for (const DictationRecord &r : f.history.load())
            if (r.id == id)
                return r;
        return {};
    }
};

} // namespace

TEST_F(HistoryViewTest, LoadsTheStoreNewestFirstWhenShown)
{
    ASSERT_EQ(view->records().size(), 4);
    EXPECT_EQ(view->records().first().id, f.equation.id);
    EXPECT_EQ(view->list()->model()->rowCount(), 4);
    EXPECT_TRUE(view->searchField()->isVisible());
    EXPECT_TRUE(view->clearButton()->isVisible());
    EXPECT_EQ(view->searchField()->placeholderText(), "Search what you said or wrote");
    EXPECT_EQ(view->clearButton()->text(), "Clear history…");
    // The week's figures: 12 words, 1 equation (the old record is from last week).
    EXPECT_EQ(view->statsHeader()->stats(), (UsageStats {12, 1, 6}));
    // The 12 is the words heard: 5 for the equation, 6 for the prose and 1 for "um", which counts
    // although it has no output. The ten-day-old record adds nothing.
    EXPECT_TRUE(view->statsHeader()->accessibleName().contains("12 words this week"));
}

TEST_F(HistoryViewTest, RowsShowModeTimeHeardAndTheReadableResult)
{
    HistoryRow *math = row(f.equation);
    ASSERT_NE(math, nullptr);
    EXPECT_EQ(math->modeLabel()->text(), "Equation");
    EXPECT_TRUE(math->whenLabel()->text().startsWith("Today, "));
    // 0.25 lies exactly halfway between 0.2 and 0.3, and the expected text takes the lower digit;
    // below, 1.25 likewise becomes 1.2.
    EXPECT_EQ(math->whenLabel()->toolTip(), "speech 0.5 s, formatting 0.2 s");
    EXPECT_EQ(math->heardLabel()->text(), "Heard: x squared plus one half");
    // The LaTeX between the dollar signs is turned into plain characters: x^2 becomes x² and
    // \frac{1}{2} becomes ½. The source line below keeps the stored text.
    EXPECT_EQ(math->readableLabel()->text(), "So x² + ½ holds.");
    // isHidden() tells whether the label itself was hidden, whatever its parents do, and
    // isVisibleTo(math) whether it would show if the row did. Neither depends on the row being on
    // screen.
    EXPECT_FALSE(math->sourceLabel()->isHidden());
    EXPECT_EQ(math->sourceLabel()->text(), f.equation.output);
    EXPECT_FALSE(math->markedLabel()->isVisibleTo(math));
    EXPECT_EQ(math->copyButton()->title(), "Copy");
    EXPECT_TRUE(math->fixButton()->isEnabled());
    EXPECT_TRUE(math->markWrongButton()->isEnabled());

    HistoryRow *words = row(f.prose);
    EXPECT_EQ(words->modeLabel()->text(), "Dictate");
    EXPECT_EQ(words->readableLabel()->text(), f.prose.output);
    EXPECT_TRUE(words->sourceLabel()->isHidden()); // no math: only the readable line
    // Inserting is not worked out as the rest of the total, which would be 1.25 - 0.5 - 0.25 =
    // 0.5.
    EXPECT_EQ(words->whenLabel()->toolTip(),
              "1.2 s after release (speech 0.5, formatting 0.2, inserting 0.0)");

    HistoryRow *blank = row(f.empty);
    EXPECT_TRUE(blank->whenLabel()->text().startsWith("Yesterday, "));
    EXPECT_FALSE(blank->fixButton()->isEnabled());
    EXPECT_TRUE(blank->sourceLabel()->isHidden());

    HistoryRow *marked = row(f.old);
    EXPECT_TRUE(marked->markedLabel()->isVisibleTo(marked));
    EXPECT_TRUE(marked->markedLabel()->text().endsWith("Marked wrong"));
    EXPECT_FALSE(marked->markWrongButton()->isEnabled());
    EXPECT_TRUE(marked->fixButton()->isEnabled());
    // Stored text is never read as markup.
    for (QLabel *label : {static_cast<QLabel *>(marked->heardLabel()), marked->readableLabel(),
                          static_cast<QLabel *>(marked->sourceLabel())})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The tags survive as characters: text() returns what was set, and the plain text format
    // checked above makes the label draw them literally.
    EXPECT_EQ(marked->readableLabel()->text(), "The old <b>meeting</b> notes.");
}

TEST_F(HistoryViewTest, SearchFiltersTheListButNotTheFigures)
{
    // Matches despite the spaces around it and the capitals. The equation's transcript says "one
    // half" and only its output holds \frac, so the search covers the output too.
    view->setQuery("  FRAC ");
    ASSERT_EQ(view->list()->model()->rowCount(), 1);
    EXPECT_EQ(view->shown().first().id, f.equation.id);

    view->setQuery("no such words ");
    EXPECT_EQ(view->list()->model()->rowCount(), 0);
    EXPECT_TRUE(view->noResults()->isVisible());
    // The message quotes the query with its trailing space, so any trimming applies to the
    // matching and not to the kept text.
    EXPECT_EQ(view->noResultsDescription()->text(), "No results for “no such words ”");
    EXPECT_EQ(view->statsHeader()->stats().words, 12);

    // The query outlives a reload.
    view->reload();
    EXPECT_EQ(view->query(), "no such words ");
    view->setQuery(" ");
    EXPECT_EQ(view->list()->model()->rowCount(), 4);
}

TEST_F(HistoryViewTest, CopyPutsTheStoredOutputOnTheClipboardAndConfirmsForAWhile)
{
    QApplication::clipboard()->setText("before");
    row(f.equation)->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), f.equation.output); // the LaTeX, not ½
    EXPECT_EQ(row(f.equation)->copyButton()->title(), "Copied");
    EXPECT_EQ(row(f.equation)->copyButton()->symbol(), "checkmark");

    // A second press does not extend the first one's confirmation.
    f.clock->advance(1.0);
    row(f.equation)->copyButton()->click();
    // This is 1.6 seconds after the first press and 0.6 after the second, so the return to "Copy"
    // is timed from the first.
    f.clock->advance(0.6);
    EXPECT_EQ(row(f.equation)->copyButton()->title(), "Copy");

    row(f.empty)->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "");
}

TEST_F(HistoryViewTest, RowsAndTheirActionsAreReachedFromTheKeyboardAndAnnounced)
{
    // Keyboard focus needs an active window, and activation arrives through the event loop, hence
    // the wait below before any key is sent.
    view->activateWindow();
    view->list()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return view->list()->hasFocus(); }));

    // The arrow keys move through the rows; the current one is the live row.
    QTest::keyClick(view->list(), Qt::Key_Down);
    // With no current row, Down may land on the first row; with the first already current, it
    // moves to the second. Going up in that case makes the start the same.
    if (view->list()->currentIndex().row() != 0)
        QTest::keyClick(view->list(), Qt::Key_Up);
    ASSERT_EQ(view->list()->currentIndex().row(), rowOf(f.equation.id));
    auto *live
        = qobject_cast<HistoryRow *>(view->list()->indexWidget(view->list()->currentIndex()));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->record().id, f.equation.id);

    // Tab goes into that row's actions; Space presses them; Shift+Tab comes back to the list.
    QTest::keyClick(view->list(), Qt::Key_Tab);
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return live->copyButton()->hasFocus(); }));
    QApplication::clipboard()->setText("before");
    QTest::keyClick(live->copyButton(), Qt::Key_Space);
    EXPECT_EQ(QApplication::clipboard()->text(), f.equation.output);
    // The accessible name follows the button's title, which the press has just changed, while the
    // description carries the row's readable result.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(live->copyButton())->text(QAccessible::Name),
              "Copied");
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(live->copyButton())->text(QAccessible::Description),
        "So x² + ½ holds.");
    // The live row has the drawn row's one name.
    EXPECT_EQ(live->accessibleName(), "So x² + ½ holds. Heard: x squared plus one half");
    // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so the simulated press has to
    // use that key.
    QTest::keyClick(live->copyButton(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return view->list()->hasFocus(); }));

    QTest::keyClick(view->list(), Qt::Key_Down);
    ASSERT_EQ(view->list()->currentIndex().row(), rowOf(f.prose.id));
    // Moving to another row gives another index, so the pointer is fetched again; the earlier one
    // was for the equation's row.
    live = qobject_cast<HistoryRow *>(view->list()->indexWidget(view->list()->currentIndex()));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->record().id, f.prose.id);
    QTest::keyClick(view->list(), Qt::Key_Tab);
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return live->copyButton()->hasFocus(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(AsyncTesting::runUntil([&] { return live->fixButton()->hasFocus(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return live->markWrongButton()->hasFocus(); }));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(live->markWrongButton())->role(),
              QAccessible::Button);
    QTest::keyClick(live->markWrongButton(), Qt::Key_Space);
    EXPECT_TRUE(stored(f.prose.id).markedWrong);

    // What a screen reader says: the list, each row, and each action with the row's result.
    EXPECT_EQ(view->list()->accessibleName(), "Past dictations");
    // These texts come from the model's roles, not from a widget, so they hold for rows that are
    // only drawn as well.
    const QModelIndex first = view->list()->model()->index(rowOf(f.equation.id), 0);
    EXPECT_EQ(first.data(Qt::AccessibleTextRole).toString(),
              "So x² + ½ holds. Heard: x squared plus one half");
    EXPECT_EQ(view->list()
                  ->model()
                  ->index(rowOf(f.old.id), 0)
                  .data(Qt::AccessibleDescriptionRole)
                  .toString(),
              "Marked wrong");
}

TEST_F(HistoryViewTest, MarkAsWrongMarksThatRecordOnly)
{
    row(f.prose)->markWrongButton()->click();
    EXPECT_TRUE(stored(f.prose.id).markedWrong);
    EXPECT_FALSE(stored(f.equation.id).markedWrong);
    EXPECT_FALSE(stored(f.empty.id).markedWrong);
    QFile feedback(f.history.feedbackURL());
    ASSERT_TRUE(feedback.open(QIODevice::ReadOnly));
    // QUuid writes lower-case digits in braces by default, while the feedback file is expected to
    // hold the id in capitals without them.
    EXPECT_TRUE(
        feedback.readAll().contains(f.prose.id.toString(QUuid::WithoutBraces).toUpper().toUtf8()));
    // The page reloaded: the row shows the mark.
    EXPECT_TRUE(row(f.prose)->markedLabel()->isVisibleTo(row(f.prose)));
    EXPECT_FALSE(row(f.prose)->markWrongButton()->isEnabled());
}

TEST_F(HistoryViewTest, SavingAFixStoresTheCorrectionAndMarksTheRecord)
{
    row(f.equation)->fixButton()->click();
    FixSheet *sheet = view->fixSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(view->fixing());
    EXPECT_EQ(view->fixing()->id, f.equation.id);
    EXPECT_EQ(sheet->editor()->toPlainText(), f.equation.output);
    EXPECT_FALSE(sheet->saveButton()->isEnabled()); // unchanged
    // Two rules meet here: blank text is refused, and a change is judged on the exact text, so
    // even one added newline counts.
    sheet->editor()->setPlainText(" \n\t ");
    EXPECT_FALSE(sheet->saveButton()->isEnabled()); // blank
    sheet->editor()->setPlainText(f.equation.output + "\n"); // differs by whitespace only
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    sheet->editor()->setPlainText("So $x^2 + \\tfrac{1}{2}$ holds.  ");
    sheet->saveButton()->click();

    const Corrections corrections = f.corrections.load();
    ASSERT_EQ(corrections.size(), 1);
    EXPECT_EQ(corrections.first().said, f.equation.transcript);
    EXPECT_EQ(corrections.first().mode, DictationMode::equation);
    // The store gets the text without its two trailing spaces, while the callback below gets it
    // untouched.
    EXPECT_EQ(corrections.first().wrote, "So $x^2 + \\tfrac{1}{2}$ holds.");
    ASSERT_EQ(learned.size(), 1);
    EXPECT_EQ(learned.first().first.id, f.equation.id);
    EXPECT_EQ(learned.first().second, "So $x^2 + \\tfrac{1}{2}$ holds.  "); // as typed
    EXPECT_TRUE(stored(f.equation.id).markedWrong);
    EXPECT_FALSE(view->fixing());
    // The row shows the fix, not the output it replaced.
    HistoryRow *fixed = row(f.equation);
    EXPECT_TRUE(fixed->markedLabel()->isVisibleTo(fixed));
    EXPECT_TRUE(fixed->markedLabel()->text().endsWith(QStringLiteral("Fixed")));
    EXPECT_EQ(fixed->sourceLabel()->text(), "So $x^2 + \\tfrac{1}{2}$ holds.");
}

TEST_F(HistoryViewTest, CancellingTheSheetStoresNothing)
{
    row(f.prose)->fixButton()->click();
    ASSERT_NE(view->fixSheet(), nullptr);
    view->fixSheet()->editor()->setPlainText("Something else.");
    view->fixSheet()->cancelButton()->click();
    EXPECT_FALSE(view->fixing());
    EXPECT_TRUE(f.corrections.load().isEmpty());
    EXPECT_FALSE(stored(f.prose.id).markedWrong);
    EXPECT_TRUE(learned.isEmpty());

    // Escape dismisses it the same way.
    row(f.prose)->fixButton()->click();
    // Calls reject() directly; no key event is sent.
    view->fixSheet()->reject();
    EXPECT_FALSE(view->fixing());
    EXPECT_TRUE(f.corrections.load().isEmpty());
}

TEST_F(HistoryViewTest, ClearingAsksFirstAndKeepsCorrections)
{
    f.corrections.add("said", DictationMode::dictate, "wrote");
    int cleared = 0;
    // The lambda refers to a local, yet the view outlives the test body, so the signal must not be
    // emitted after the body returns.
    QObject::connect(view.get(), &HistoryView::historyCleared, [&] { ++cleared; });

    view->clearButton()->click();
    QMessageBox *question = view->clearConfirmation();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->isVisible());
    EXPECT_EQ(question->text(), "Clear all history?");
    EXPECT_EQ(question->informativeText(),
              "This deletes every past result on this computer. Your dictionary and saved fixes "
              "stay.");
    EXPECT_EQ(f.history.load().size(), 4); // nothing yet
    question->button(QMessageBox::Cancel)->click();
    EXPECT_EQ(f.history.load().size(), 4);
    EXPECT_EQ(cleared, 0);

    view->clearButton()->click();
    question = view->clearConfirmation();
    ASSERT_NE(question, nullptr);
    // The button has its own text instead of a standard id, so it is found by that text; a missing
    // one stops the test before the click.
    QAbstractButton *clear = nullptr;
    for (QAbstractButton *b : question->buttons())
        if (b->text() == "Clear history")
            clear = b;
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(question->buttonRole(clear), QMessageBox::DestructiveRole);
    clear->click();
    EXPECT_TRUE(f.history.load().isEmpty());
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(f.corrections.load().size(), 1);
    // The signal emptied the page.
    EXPECT_TRUE(view->emptyState()->isVisible());
    EXPECT_FALSE(view->searchField()->isVisible());
    EXPECT_FALSE(view->clearButton()->isVisible());
}

TEST(HistoryViewEmpty, NamesTheTalkKeyAndOffersNoSearch)
{
    HistoryFixture f;
    // Emptied before the view is built, which is why this test makes its own fixture instead of
    // using HistoryViewTest, whose SetUp shows a filled view.
    f.history.removeAll();
    HistoryServices services = f.services();
    HistoryView view(services);
    view.show();
    EXPECT_TRUE(view.emptyState()->isVisible());
    EXPECT_FALSE(view.searchField()->isVisible());
    EXPECT_FALSE(view.clearButton()->isVisible());
    EXPECT_EQ(view.emptyDescription()->text(), "Hold Right Alt and say a sentence or an equation.");

    // Without a talkKey callback the text names Right Alt; here it is set before a second view is
    // built from the same services.
    services.talkKey = [] { return HotkeyKey::rightControl; };
    HistoryView other(services);
    other.show();
    EXPECT_EQ(other.emptyDescription()->text(),
              "Hold Right Control and say a sentence or an equation.");

    // A dictation stored while the page is open shows on the next reload.
    f.history.append(HistoryFixture::record(DictationMode::dictate, "hello", "Hello.", 0));
    view.reload();
    EXPECT_FALSE(view.emptyState()->isVisible());
    EXPECT_EQ(view.list()->model()->rowCount(), 1);
}
