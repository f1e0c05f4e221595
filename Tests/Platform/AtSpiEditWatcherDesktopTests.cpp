// The edit watcher on a real Qt window (Tests/Helpers/AccessibleWindows) over the AT-SPI bus of
// the headless desktop: the reads around the caret, and a correction made in the field.
#include "Platform/AtSpi/AtSpiThread.h"
#include "Platform/AtSpiEditWatcher.h"
#include "Platform/AtSpiFieldReader.h"
#include "Support/AccessibleWindowsProcess.h"
#include "Support/AsyncTesting.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

using AsyncTesting::runUntil;

// "first 😀 line\n" is 14 UTF-16 units, the inserted line 16 more.
const QString firstLine = QStringLiteral("first \U0001F600 line\n");
const QString lastLine = QStringLiteral("\nlast \U0001F600 line");
const QString insertedLine = QStringLiteral("the cat sat here");
constexpr int caretAfterInsertion = 30;

class EditWatcherDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(widgets.ready());
        ASSERT_TRUE(widgets.send(QStringLiteral("focus text")));
        ASSERT_TRUE(setText(firstLine + insertedLine + lastLine));
        ASSERT_TRUE(widgets.send(QStringLiteral("caret text %1").arg(caretAfterInsertion)));
        // The window becomes active and its tree appears on the accessibility bus.
        ASSERT_TRUE(runUntil([&] { return focusAfter() == lastLine; }))
            << "the text field never had the focus";
    }

    // The text edit's whole text, written as one command line.
    bool setText(QString text)
    {
        return widgets.send(QStringLiteral("set text ")
                            + text.replace(QLatin1Char('\n'), QLatin1String("\\n")));
    }

    std::optional<QString> focusAfter()
    {
        const auto focus = reader.focusedField(EditFieldReader::Reading::withCursorText).result();
        return focus && focus->field ? std::optional(focus->after) : std::nullopt;
    }

    // Lets the watch that didInsert started find the field before the test edits it.
    static void waitForTheWatchToStart()
    {
        AtSpiThread::instance().call([] {});
        QCoreApplication::processEvents();
    }

    AccessibleWindowsProcess widgets;
    AtSpiFieldReader reader;
};

// A paste's landing check needs only the field: the look-up leaves the text around the cursor
// unread, and the field it gives reads as whole.
TEST_F(EditWatcherDesktop, AFieldOnlyLookUpLeavesTheCursorTextUnread)
{
    const auto focus = reader.focusedField(EditFieldReader::Reading::fieldOnly).result();
    ASSERT_TRUE(focus && focus->field);
    EXPECT_EQ(focus->after, QString());
    EXPECT_FALSE(focus->beforeCursor);
    const EditFieldReader::FieldText whole = reader.text(focus->field).result();
    EXPECT_EQ(whole.text, firstLine + insertedLine + lastLine);
}

TEST_F(EditWatcherDesktop, ReaderReadsAfterTheCaretAndTheWholeTextInUtf16Units)
{
    const auto focus = reader.focusedField(EditFieldReader::Reading::withCursorText).result();
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->after, lastLine);
    const EditFieldReader::FieldText whole = reader.text(focus->field).result();
    EXPECT_EQ(whole.outcome, EditFieldReader::FieldText::Outcome::read);
    EXPECT_EQ(whole.text, firstLine + insertedLine + lastLine);

    // A selection: what follows its end.
    ASSERT_TRUE(widgets.send(QStringLiteral("select text 14 22"))); // "the cat "
    EXPECT_TRUE(runUntil([&] { return focusAfter() == QStringLiteral("sat here") + lastLine; }));

    // At the end of the field: nothing after.
    ASSERT_TRUE(widgets.send(QStringLiteral("caret text 43")));
    EXPECT_TRUE(runUntil([&] { return focusAfter() == QString(); }));

    // Far longer than any field worth watching: not read at all.
    // (In lines: one line that long takes the text edit seconds to lay out.)
    const QString lines = (QString(99, QLatin1Char('a')) + QLatin1Char('\n')).repeated(2000);
    ASSERT_TRUE(setText(lines + QLatin1Char('b')));
    // While the text edit lays the text out, the count can time out, and a failed count does
    // not stop the read; once it answers, the text is no longer fetched.
    ASSERT_TRUE(runUntil([&] { return focusAfter() == QString(64, QLatin1Char('a')); }));
    EXPECT_TRUE(runUntil([&] {
        return reader.text(focus->field).result().outcome
            == EditFieldReader::FieldText::Outcome::tooLong;
    }));
}

// A paste taken back at once leaves the field as it was: the field's own report of the
// insertion still shows it. The application hears of the watch a moment after it begins, so
// the text goes in and out again until the report comes.
TEST_F(EditWatcherDesktop, AWatchOfInsertionsSeesATextTakenBackAtOnce)
{
    const auto focus = reader.focusedField(EditFieldReader::Reading::fieldOnly).result();
    ASSERT_TRUE(focus && focus->field);
    const std::shared_ptr<const EditFieldReader::Insertions> insertions
        = reader.watchInsertions(focus->field);
    ASSERT_TRUE(insertions);
    const QString original = firstLine + insertedLine + lastLine;
    const QString dictated = QStringLiteral("the dog ran off");
    EXPECT_TRUE(runUntil([&] {
        setText(firstLine + dictated + lastLine);
        setText(original);
        return insertions->text().contains(dictated);
    })) << qPrintable(insertions->text());
    EXPECT_EQ(reader.text(focus->field).result().text, original);
}

TEST_F(EditWatcherDesktop, ReportsACorrectionOnceItHasSettled)
{
    AtSpiEditWatcher watcher;
    watcher.setPollSeconds(0.1);
    watcher.setSettleSeconds(0.3);
    QList<WatchedEdit> reports;
    watcher.setOnEdit([&](const QString &original, const QString &now) {
        reports.append(WatchedEdit {original, now});
    });
    watcher.didInsert(insertedLine, firstLine);
    waitForTheWatchToStart();

    ASSERT_TRUE(setText(firstLine + QStringLiteral("the dog sat here") + lastLine));
    ASSERT_TRUE(runUntil([&] { return !reports.isEmpty(); }));
    EXPECT_EQ(reports, (QList {WatchedEdit {insertedLine, QStringLiteral("the dog sat here")}}));
    EXPECT_EQ(watcher.takeEdit(), std::nullopt);
}

TEST_F(EditWatcherDesktop, TakeEditReturnsAnUnsettledRemoval)
{
    AtSpiEditWatcher watcher;
    int reported = 0;
    watcher.setOnEdit([&](const QString &, const QString &) { ++reported; });
    watcher.didInsert(insertedLine, firstLine);
    waitForTheWatchToStart();

    ASSERT_TRUE(setText(firstLine + QStringLiteral("the sat here") + lastLine));
    EXPECT_EQ(watcher.takeEdit(), (WatchedEdit {insertedLine, QStringLiteral("the sat here")}));
    EXPECT_EQ(watcher.takeEdit(), std::nullopt);
    EXPECT_EQ(reported, 0);
}

} // namespace
