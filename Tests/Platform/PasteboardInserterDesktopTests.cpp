// The inserter on the headless desktop's X server: pastes through the real X11 CLIPBOARD and
// XTest keys into a real Qt text field, and the user's clipboard coming back. Real time; no
// durations are asserted.
#include "Platform/PasteboardInserter.h"
#include "Platform/X11/X11ActiveWindow.h"
#include "Platform/X11/X11InputFocus.h"
#include "Platform/X11/X11Keyboard.h"
#include "Support/AsyncTesting.h"
#include "Support/DesktopTextField.h"
#include "Support/OutsidePrograms.h"
#include "Support/TestImages.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray smallPng()
{
    return solidPng(12, 8, Qt::blue);
}

class PasteboardInserterDesktop : public ::testing::Test
{
protected:
    // Synthetic keys go to whichever window has the focus, so without it they would land
    // elsewhere. A fatal failure in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(field.focus()); }

    // `readsFields`: the focused field is read before the first paste and the paste counts once
    // its text shows there; without, the first paste goes out at once.
    std::unique_ptr<PasteboardInserter> makeInserter(PasteboardInserter::RenderImage render = {},
                                                     bool readsFields = true)
    {
        // Shared because the lambda outlives this function: its copy of the pointer keeps the
        // focus reader alive with the typer.
        auto focus = std::make_shared<X11InputFocus>();
        KeystrokeTyper typer(0, keyboard, [focus] { return focus->focusedElement(); });
        PasteboardInserter::Collaborators collaborators;
        collaborators.focusTarget = [] { return FocusTarget {}; };
        collaborators.renderImage = std::move(render);
        collaborators.readsFields = readsFields;
        return std::make_unique<PasteboardInserter>(clipboard(), 250, typer, collaborators);
    }

    static QClipboard *clipboard() { return QGuiApplication::clipboard(); }

    // Turns the event loop until the plan ends or 15 s pass, then checks how it ended. A timeout
    // is a fatal failure, but it returns from this helper alone and the test goes on.
    void insert(PasteboardInserter &inserter, InsertionPlan plan, CancelToken cancel = {},
                bool expectCancelled = false)
    {
        auto outcome = AsyncTesting::observe(inserter.insert(std::move(plan), cancel));
        ASSERT_TRUE(AsyncTesting::runUntil([&] { return outcome->ended; }, 15000));
        if (expectCancelled)
            EXPECT_TRUE(outcome->failedWith<Cancelled>());
        else
            EXPECT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    }

    void setUserClipboard()
    {
        auto *data = new QMimeData;
        data->setText(u"user text ✓"_qs);
        data->setHtml(u"<i>user</i>"_qs);
        // The length is given because the data starts with a zero byte: taken as a C string it
        // would be empty.
        data->setData(u"application/x-parlo-test"_qs, QByteArray("\x00\x01 raw", 6));
        clipboard()->setMimeData(data);
    }
    static bool holdsUserClipboard()
    {
        const QMimeData *data = clipboard()->mimeData();
        return data && data->text() == u"user text ✓"_qs && data->html() == u"<i>user</i>"_qs
            && data->data(u"application/x-parlo-test"_qs) == QByteArray("\x00\x01 raw", 6);
    }
    // Waits for the pending restore to end (it never takes more than a few seconds).
    static bool restoreEnded(const PasteboardInserter &inserter)
    {
        return AsyncTesting::runUntil([&] { return !inserter.hasPendingRestore(); }, 10000);
    }

    std::shared_ptr<X11Keyboard> keyboard
        = std::make_shared<X11Keyboard>(std::make_shared<SyntheticKeyLog>());
    DesktopTextField field {true};
};

} // namespace

TEST_F(PasteboardInserterDesktop, PastedAndTypedTextArrivesAndTheClipboardComesBack)
{
    setUserClipboard();
    auto inserter = makeInserter();
    // The space is typed between two pastes, so the text comes out right only if each step has
    // reached the field before the next begins. The mathematical y lies outside the basic plane
    // and takes two UTF-16 units.
    insert(*inserter,
           InsertionPlan {{InsertionStep::paste(u"Let"_qs),
                           InsertionStep::keys({KeyAction::text(u" "_qs)}),
                           InsertionStep::paste(u"x ≥ 𝑦 be ½."_qs)},
                          {},
                          {},
                          true});
    EXPECT_EQ(field.waitForText(u"Let x ≥ 𝑦 be ½."_qs), u"Let x ≥ 𝑦 be ½."_qs);
    ASSERT_TRUE(restoreEnded(*inserter));
    EXPECT_TRUE(holdsUserClipboard());
}

TEST_F(PasteboardInserterDesktop, HtmlWithPngIsPastedAsAnImage)
{
    auto inserter
        = makeInserter([](QString, bool, CancelToken) -> QCoro::Task<MathImageRenderer::Image> {
              co_return MathImageRenderer::Image {smallPng(), QSizeF(12, 8)};
          });
    insert(*inserter, InsertionPlan {{InsertionStep::pasteImage(u"x^2"_qs, false)}, {}, {}, true});
    // The field shows an image tag only if it took the HTML; the PNG inside the tag is checked
    // next.
    EXPECT_TRUE(AsyncTesting::runUntil([&] { return field.html().contains(u"<img"_qs); }));
    EXPECT_TRUE(field.html().contains(u"data:image/png;base64,"_qs));
}

TEST_F(PasteboardInserterDesktop, ASlowRenderPastesTheLatexAsText)
{
    auto inserter = makeInserter(
        [](QString, bool, CancelToken cancel) -> QCoro::Task<MathImageRenderer::Image> {
            // The token is passed on so that the sleep ends when the render is given up; otherwise
            // it would run on for its full minute.
            co_await Async::sleep(60, cancel); // far beyond the 3-second limit
            co_return MathImageRenderer::Image {};
        });
    insert(*inserter,
           InsertionPlan {{InsertionStep::pasteImage(u"\\sqrt{2}"_qs, true)}, {}, {}, true});
    // The step asked for display mode, so the text that replaces the image is wrapped in double
    // dollar signs.
    EXPECT_EQ(field.waitForText(u"$$\\sqrt{2}$$"_qs), u"$$\\sqrt{2}$$"_qs);
}

TEST_F(PasteboardInserterDesktop, ACancelledPlanStillGivesTheClipboardBack)
{
    setUserClipboard();
    // Cancelled between its two pastes: the first has gone out.
    auto inserter = makeInserter({}, false);
    CancelSource cancel;
    auto outcome = AsyncTesting::observe(inserter->insert(
        InsertionPlan {
            {InsertionStep::paste(u"first"_qs), InsertionStep::paste(u"second"_qs)}, {}, {}, true},
        cancel.token()));
    cancel.cancel();
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return outcome->ended; }));
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
    EXPECT_EQ(field.waitForText(u"first"_qs), u"first"_qs);
    ASSERT_TRUE(restoreEnded(*inserter));
    EXPECT_TRUE(holdsUserClipboard());
}

TEST_F(PasteboardInserterDesktop, AClipboardWrittenByAnotherProgramMeanwhileIsLeftAlone)
{
    setUserClipboard();
    auto inserter = makeInserter();
    insert(*inserter, InsertionPlan::pasting(u"pasted"_qs));
    EXPECT_EQ(field.waitForText(u"pasted"_qs), u"pasted"_qs);
    // Takes the clipboard over after the paste has arrived. The restore has to notice that the
    // content is no longer the inserter's own, or it would overwrite what was just copied.
    clipboard()->setText(u"copied by the user meanwhile"_qs);
    ASSERT_TRUE(restoreEnded(*inserter));
    EXPECT_EQ(clipboard()->text(), u"copied by the user meanwhile"_qs);
}

TEST_F(PasteboardInserterDesktop, ClipboardOfAnotherProcessComesBackWithItsFormats)
{
    // Another X client owns the clipboard: a helper Qt process started from this executable.
    QProcess owner;
    // The same test binary is started again with a filter that picks the helper test, and the
    // variable set below tells that test to do its work.
    owner.setProgram(QCoreApplication::applicationFilePath());
    owner.setArguments({u"--gtest_filter=ClipboardOwnerHelper.*"_qs});
    owner.setProcessEnvironment([] {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PARLO_TEST_CLIPBOARD_OWNER"_qs, u"1"_qs);
        return environment;
    }());
    owner.start();
    ASSERT_TRUE(owner.waitForStarted());
    // A started process does not yet own the clipboard, so the test waits for the text to show.
    // Content from another client has to be fetched through the X server, format by format.
    ASSERT_TRUE(
        AsyncTesting::runUntil([] { return clipboard()->text() == u"owned elsewhere"_qs; }, 15000));

    auto inserter = makeInserter();
    insert(*inserter, InsertionPlan::pasting(u"pasted"_qs));
    EXPECT_EQ(field.waitForText(u"pasted"_qs), u"pasted"_qs);
    ASSERT_TRUE(restoreEnded(*inserter));
    const QMimeData *data = clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), u"owned elsewhere"_qs);
    EXPECT_EQ(data->html(), u"<b>elsewhere</b>"_qs);
    EXPECT_EQ(data->data(u"application/x-parlo-test"_qs), QByteArray("other"));
    // The helper would otherwise hold on for up to a minute. Waiting after the kill makes sure
    // that the process has ended before its QProcess is destroyed.
    owner.kill();
    owner.waitForFinished();
}

// Run only as the helper process of the test above: owns the clipboard for a while.
TEST(ClipboardOwnerHelper, OwnsTheClipboard)
{
    // In an ordinary run of the tests the variable is unset and this passes at once, without
    // touching the clipboard.
    if (qEnvironmentVariable("PARLO_TEST_CLIPBOARD_OWNER") != u"1"_qs)
        return;
    auto *data = new QMimeData;
    data->setText(u"owned elsewhere"_qs);
    data->setHtml(u"<b>elsewhere</b>"_qs);
    data->setData(u"application/x-parlo-test"_qs, "other");
    QGuiApplication::clipboard()->setMimeData(data);
    // The condition is never true, so this just turns the event loop for a minute. That is needed
    // because an X11 clipboard owner has to answer each request for its data while it runs.
    AsyncTesting::runUntil([] { return false; }, 60000);
}

// Debian's xterm: Shift+Insert pastes the primary selection into the program running in it, the
// clipboard and the primary selection both come back, and undo is refused without a Ctrl+Z
// (which would stop `cat`).
TEST(PasteboardInserterXterm, TextReachesCatAndBothSelectionsComeBack)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString output = folder.filePath(u"typed"_qs);
    ASSERT_TRUE(OutsidePrograms::installed(u"xterm"_qs));
    QProcess xterm;
    // The path is handed to the shell as its argument zero, so it needs no quoting inside the
    // script. With exec, cat takes the shell's place and reads the terminal directly.
    xterm.start(u"xterm"_qs, {u"-e"_qs, u"sh"_qs, u"-c"_qs, u"exec cat > \"$0\""_qs, output});
    ASSERT_TRUE(xterm.waitForStarted(5000));
    // Runs on every way out, failed assertions included, and before the QProcess is destroyed
    // because it is declared after it.
    const auto stop = qScopeGuard([&] {
        xterm.terminate();
        if (!xterm.waitForFinished(3000))
            xterm.kill();
        xterm.waitForFinished(3000);
    });
    X11ActiveWindow windows;
    ASSERT_TRUE(AsyncTesting::runUntil(
        [&] {
            const auto active = windows.current();
            // Both are needed before any key is sent: the window must be the active one, or the
            // keys go elsewhere, and the file shows that the shell has got as far as redirecting
            // the output.
            return active && active->pid == xterm.processId() && QFile::exists(output);
        },
        10000));

    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(u"user clipboard"_qs);
    // Another text than the clipboard's, so that a restore which mixed up the two would be
    // noticed.
    clipboard->setText(u"user selection"_qs, QClipboard::Selection);
    auto keyboard = std::make_shared<X11Keyboard>(std::make_shared<SyntheticKeyLog>());
    PasteboardInserter::Collaborators collaborators;
    collaborators.focusTarget = [] {
        return FocusTarget {u"debian-xterm"_qs, {u"xterm"_qs, u"XTerm"_qs}, false};
    };
    PasteboardInserter inserter(clipboard, 250, KeystrokeTyper(0, keyboard, {}), collaborators);

    const auto insert = [&](const QString &line) {
        // Each line ends with Enter because the terminal hands its input to cat line by line;
        // without it the text would sit in the terminal and not reach the file.
        auto outcome = AsyncTesting::observe(inserter.insert(
            InsertionPlan {{InsertionStep::paste(line),
                            InsertionStep::keys({KeyAction::key(SpecialKey::enter)})},
                           {},
                           {},
                           true},
            {}));
        return AsyncTesting::runUntil([&] { return outcome->ended; }, 15000)
            && outcome->succeeded();
    };
    const auto fileHolds = [&](const QByteArray &expected) {
        // Opens the file anew on each try and compares the whole content, so stray characters fail
        // the check as well as missing ones.
        return AsyncTesting::runUntil([&] {
            QFile file(output);
            return file.open(QIODevice::ReadOnly) && file.readAll() == expected;
        });
    };
    ASSERT_TRUE(insert(u"dictated into xterm"_qs));
    EXPECT_TRUE(fileHolds("dictated into xterm\n"));
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return !inserter.hasPendingRestore(); }, 10000));
    EXPECT_EQ(clipboard->text(), u"user clipboard"_qs);
    EXPECT_EQ(clipboard->text(QClipboard::Selection), u"user selection"_qs);

    auto undo = AsyncTesting::observe(inserter.undoLast());
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return undo->ended; }));
    EXPECT_TRUE(undo->failedWith<PasteboardInserter::UndoRefused>());
    // `cat` still runs and reads the next line.
    ASSERT_TRUE(insert(u"still here"_qs));
    EXPECT_TRUE(fileHolds("dictated into xterm\nstill here\n"));
}
