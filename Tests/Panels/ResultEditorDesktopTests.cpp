// The result editor on the headless desktop: it takes the keyboard from a real window, and
// Replace gives the keyboard back to that window before the real inserter takes the old result
// out (Ctrl+Z) and pastes the edit (Ctrl+V). Real time; no durations are asserted.
#include "Panels/CardButtons.h"
#include "Panels/PanelMotion.h"
#include "Panels/ResultBoxPanel.h"
#include "Panels/ResultEditorController.h"
#include "Panels/ResultEditorModel.h"
#include "Panels/ResultEditorView.h"
#include "Platform/PasteboardInserter.h"
#include "Platform/X11/X11ActiveWindow.h"
#include "Platform/X11/X11InputFocus.h"
#include "Platform/X11/X11Keyboard.h"
#include "Store/HistoryStore.h"
#include "Support/AsyncTesting.h"
#include "Support/ControllerFixture.h"
#include "Support/DesktopTextField.h"
#include "Support/FakeResultCardHost.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

// The order of the steps matters. The field must be the active window before anything is dictated,
// the dictation must be pasted and the clipboard restored before the editor opens, and the editor
// must hold the keyboard before Replace is clicked; otherwise giving the keyboard back would prove
// nothing.
TEST(ResultEditorDesktop, ReplaceReturnsTheKeyboardAndTheEditArrives)
{
    const QString app = QStringLiteral("org.example.field");
    DesktopTextField field;
    ASSERT_TRUE(field.focus());
    const unsigned long fieldWindow = field.widget()->window()->winId();
    X11ActiveWindow windows;
    // Focus inside the application is not enough. The desktop must report the field's window as
    // active too, because the editor later takes the active window as the one to return to.
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return windows.activeWindow() == fieldWindow; }));

    auto keyboard = std::make_shared<X11Keyboard>(std::make_shared<SyntheticKeyLog>());
    auto focus = std::make_shared<X11InputFocus>();
    // The lambda holds its own reference to `focus`, so the object lives as long as the typer can
    // ask it.
    KeystrokeTyper typer(0, keyboard, [focus] { return focus->focusedElement(); });
    PasteboardInserter::Collaborators collaborators;
    // This and `frontmost` below name the same application, so the inserter and the controller
    // agree on where the text goes.
    collaborators.focusTarget = [app] { return FocusTarget {app, {}, false}; };
    auto inserter = std::make_shared<PasteboardInserter>(QGuiApplication::clipboard(), 250, typer,
                                                         collaborators);
    auto frontmost = std::make_shared<FakeFrontmostAppProvider>();
    frontmost->bundleIdentifier = app;
    // Declared before the store that writes into it, so the folder is removed after `history` and
    // the controller have gone.
    QTemporaryDir folder;
    auto history = std::make_shared<HistoryStore>(folder.filePath(QStringLiteral("history")));
    auto recorder = std::make_shared<FakeRecorder>();
    auto transcriber = std::make_shared<FakeTranscriber>();
    DictationController::Collaborators controllerCollaborators;
    controllerCollaborators.recorder = recorder;
    controllerCollaborators.transcriber = transcriber;
    controllerCollaborators.formatter = std::make_shared<FakeFormatter>();
    controllerCollaborators.inserter = inserter;
    controllerCollaborators.frontmostApp = frontmost;
    controllerCollaborators.history = history;
    // The collaborators are moved in, but the shared pointers kept above still reach the same
    // fakes, which is how the recorder and transcriber can be scripted afterwards.
    DictationController controller({}, std::move(controllerCollaborators));

    // The last result: a dictation really pasted into the field.
    recorder->recordings = {FakeRecorder::speechLike(1.0)};
    transcriber->script.push_back(QStringLiteral("Hi."));
    controller.handle(HotkeyEvent::pressed(DictationMode::dictate));
    controller.handle(HotkeyEvent::released(DictationMode::dictate));
    auto dictated = AsyncTesting::observe(controller.waitForWork());
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return dictated->ended; }, 15000));
    ASSERT_EQ(field.waitForText(QStringLiteral("Hi.")), "Hi.");
    ASSERT_TRUE(controller.lastResultIsEditable());
    // Pasting borrows the clipboard and puts the earlier content back later. The replacement has
    // to start from a settled clipboard, or the two could overlap.
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return !inserter->hasPendingRestore(); }, 10000));

    PanelMotion motion {[] { return true; }};
    auto host = std::make_shared<FakeResultCardHost>();
    host->talkKey = QStringLiteral("Right Alt");
    ResultEditorController editors(&controller, motion, host);
    editors.open(QRect(400, 400, 460, 120));
    ASSERT_NE(editors.editor(), nullptr);
    EXPECT_EQ(editors.target(), fieldWindow);
    // The editor takes the keyboard: it is the active window and its field has the focus.
    ASSERT_TRUE(AsyncTesting::runUntil([&] {
        // Both are asked because the desktop's active window and Qt's own record of it need not
        // change at the same moment.
        return windows.activeWindow() == editors.panel()->winId()
            && editors.panel()->isActiveWindow();
    }));
    EXPECT_TRUE(editors.editor()->takesDictation());
    EXPECT_TRUE(editors.view()->field()->hasFocus());
    editors.view()->field()->setPlainText(QStringLiteral("Hello."));
    editors.view()->primaryButton()->click();

    // The comparison is for equality, so an old "Hi." that was not taken out would fail it.
    EXPECT_EQ(field.waitForText(QStringLiteral("Hello.")), "Hello.");
    EXPECT_EQ(windows.activeWindow(), fieldWindow);
    EXPECT_TRUE(field.widget()->hasFocus());
    // Lets the second restore finish before the objects it needs are destroyed.
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return !inserter->hasPendingRestore(); }, 10000));
}
