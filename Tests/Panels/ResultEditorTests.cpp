/*
 * Checks the editor for correcting the last inserted result, first its model alone and then the
 * controller with its panel and view. In the fixture a scripted dictation supplies the result,
 * `open` shows the editor over a given frame, and Replace or Cancel closes it. A replacement sends
 * its undo and its new text only after the user's window is active again or a wait has run out.
 * `active`, `activations` and `windowManagerObeys` play the window manager, `advance` moves the
 * time those waits run on, and the inserter's plans and undos show what was sent.
 */
#include "AnimationClock.h"
#include "Panels/CardButtons.h"
#include "Panels/MathView.h"
#include "Panels/PanelLabel.h"
#include "Panels/PanelMotion.h"
#include "Panels/ResultBoxPanel.h"
#include "Panels/ResultEditorController.h"
#include "Panels/ResultEditorModel.h"
#include "Panels/ResultEditorView.h"
#include "Panels/SymbolRow.h"
#include "Support/ControllerFixture.h"
#include "Support/FakeResultCardHost.h"
#include "Support/WidgetRendering.h"

#include <QApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

namespace {

QImage render(QWidget &widget, const QString &name)
{
    return WidgetRendering::render(widget, QStringLiteral("editor-") + name);
}
using WidgetRendering::inkPixels;

const QString app = QStringLiteral("org.example.editor");
const QRect hudFrame(700, 700, 460, 120);
// The two ids only have to differ from each other and from 0, which means that no window is
// active.
constexpr unsigned long userWindow = 0x400001;
constexpr unsigned long editorWindow = 0x500001;

} // namespace

// --- The model: typed changes and voice edits ---

TEST(ResultEditorModel, TracksOnlyTypedChangesThatDifferFromTheOriginal)
{
    // One change to the text: typed in the field, made by voice, or a voice edit that failed,
    // where `value` is the message instead of the text.
    struct Step
    {
        enum { type, voice, fail } kind;
        QString value;
    };
    struct Case
    {
        const char *name;
        QList<Step> steps;
        bool typed;
        QString text;
        std::optional<QString> message;
    };
    // `typed` says that the user typed at some point. It stays true when typing leads back to the
    // original and when a voice edit follows, while voice edits alone do not set it. In "typed
    // then voice", "x cubed" sets it, and "x^3" then replaces the text but leaves it set. A
    // failure changes only the message, and the next voice edit clears that.
    const QList<Case> cases {
        {"typed", {{Step::type, "x cubed"}}, true, "x cubed", {}},
        {"typed back to the original",
         {{Step::type, "x cubes"}, {Step::type, "x squared"}},
         true,
         "x squared",
         {}},
        {"voice only", {{Step::voice, "x^3"}}, false, "x^3", {}},
        {"voice back to the original",
         {{Step::voice, "x^3"}, {Step::voice, "x squared"}},
         false,
         "x squared",
         {}},
        {"typed then voice", {{Step::type, "x cubed"}, {Step::voice, "x^3"}}, true, "x^3", {}},
        {"voice then typed", {{Step::voice, "x^3"}, {Step::type, "x^3 + 1"}}, true, "x^3 + 1", {}},
        {"failure keeps text",
         {{Step::fail, "I couldn't change that."}},
         false,
         "x squared",
         "I couldn't change that."},
        {"voice edit clears the failure",
         {{Step::fail, "I couldn't change that."}, {Step::voice, "x^3"}},
         false,
         "x^3",
         {}},
        {"voice edit to the same text",
         {{Step::voice, "x squared"}, {Step::type, "x squared!"}},
         true,
         "x squared!",
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResultEditorModel model(QStringLiteral("x squared"));
        for (const Step &step : c.steps) {
            // A voice edit may bring the text that is already there. Nothing then changes in the
            // field, and the typing that follows must still count as typed instead of being taken
            // for the voice edit's own change.
            if (step.kind == Step::type)
                model.setText(step.value);
            else if (step.kind == Step::voice)
                model.voiceEdited(step.value);
            else
                model.voiceEditFailed(step.value);
        }
        EXPECT_EQ(model.typed(), c.typed);
        EXPECT_EQ(model.editorText(), c.text);
        EXPECT_EQ(model.message(), c.message);
        EXPECT_EQ(model.original(), "x squared");
        EXPECT_FALSE(model.voiceChange().has_value());
    }
}

TEST(ResultEditorModel, TakesDictationOnlyWhileItsPanelIsKey)
{
    // Goes through no panel, a panel not yet shown, a shown and active one, and a hidden one. Only
    // the third takes dictation.
    ResultEditorModel model(QStringLiteral("hi"));
    EXPECT_FALSE(model.takesDictation());
    ResultBoxPanel panel;
    model.setPanel(&panel);
    EXPECT_FALSE(model.takesDictation());
    panel.show();
    panel.activateWindow();
    // activateWindow() only asks the window system. Setting the active window within Qt as well
    // keeps the result from depending on a window manager.
    QApplication::setActiveWindow(&panel);
    EXPECT_TRUE(model.takesDictation());
    panel.hide();
    EXPECT_FALSE(model.takesDictation());
}

// --- The controller: open, replace, cancel ---

class ResultEditorTest : public ControllerFixture
{
protected:
    ResultEditorTest()
    {
        frontmost->bundleIdentifier = app;
        // The first callback tells which window is active and the second asks for one to be
        // activated. Each request is recorded, but it is granted only while `windowManagerObeys`
        // is set, so a test can hold the focus back.
        editors
            = std::make_unique<ResultEditorController>(controller.get(), motion, host, clock,
                                                       WindowFocus {[this] { return active; },
                                                                    [this](unsigned long window) {
                                                                        activations.append(window);
                                                                        if (windowManagerObeys)
                                                                            active = window;
                                                                    }});
    }

    // A dictation formatted as `segments` pasted into the user's window `secondsAgo` seconds
    // ago; gives what was pasted.
    QString lastDictation(const Segments &segments, double secondsAgo = 1)
    {
        FormatResult formatted;
        formatted.segments = segments;
        formatter->script.push_back(formatted);
        dictate(QStringLiteral("spoken words"), DictationMode::dictate);
        // Exactly one plan means that the dictation itself was inserted. It is then cleared, so
        // that waitForInsertion does not mistake it for the replacement.
        EXPECT_EQ(inserter->plans.size(), 1);
        // Only what the editor asks for counts from here.
        inserter->plans.clear();
        inserter->log.clear();
        // Ages the result after its insertion, since its age decides whether the editor can still
        // replace it.
        advance(secondsAgo);
        return controller->lastRecord() ? controller->lastRecord()->output : QString();
    }
    // For plain text. A single segment must come out unchanged, which is checked here, so a caller
    // may use `output` as the editor's original text.
    void lastDictation(const QString &output, double secondsAgo = 1)
    {
        EXPECT_EQ(lastDictation(Segments {Segment::text(output)}, secondsAgo), output);
    }

    void open()
    {
        editors->open(hudFrame);
        animations.advance(300);
    }

    void type(const QString &text) { editors->view()->field()->setPlainText(text); }

    // Moves virtual time on in small steps until the inserter got a plan (the replacement
    // looks the destination up on a pool and pauses after the undo).
    void waitForInsertion()
    {
        // Each round gives the pool up to 10 ms of real time and then moves virtual time by 0.05
        // s, so 200 rounds cover 10 s of virtual time in about 2 s. The loop ends quietly if no
        // plan comes, so the caller must check the plans itself.
        for (int i = 0; i < 200 && inserter->plans.isEmpty(); ++i) {
            AsyncTesting::runUntil([&] { return !inserter->plans.isEmpty(); }, 10);
            advance(0.05);
        }
    }

    unsigned long active = userWindow;
    bool windowManagerObeys = true;
    QList<unsigned long> activations;
    std::shared_ptr<FakeResultCardHost> host = [] {
        auto host = std::make_shared<FakeResultCardHost>();
        host->talkKey = QStringLiteral("Right Alt");
        return host;
    }();
    AnimationClock animations;
    PanelMotion motion {[] { return false; }};
    // Declared last and so destroyed first, while the members its callbacks read through `this`
    // still exist.
    std::unique_ptr<ResultEditorController> editors;
};

TEST_F(ResultEditorTest, OpensOverTheCardForTheLastResult)
{
    const QString inserted = lastDictation(Segments {Segment::text(QStringLiteral("The area is")),
                                                     Segment::math(QStringLiteral("\\pi r^2")),
                                                     Segment::text(QStringLiteral("."))});
    // The segments carry no spaces of their own. One is put between the words and the formula, and
    // none before the full stop.
    ASSERT_EQ(inserted, "The area is $\\pi r^2$.");
    open();
    ASSERT_NE(editors->editor(), nullptr);
    EXPECT_EQ(controller->resultEditor, editors->editor());
    EXPECT_EQ(editors->target(), userWindow);
    ResultEditorView *view = editors->view();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(editors->panel()->isVisible());
    const QRect frame = editors->panel()->geometry();
    EXPECT_EQ(frame.width(), ResultEditorView::cardWidth);
    // QRect::center() rounds to whole pixels, so an odd and an even width can give centres one
    // pixel apart. The bottom edges have to match exactly.
    EXPECT_LE(std::abs(frame.center().x() - hudFrame.center().x()), 1);
    EXPECT_EQ(frame.bottom(), hudFrame.bottom());
    EXPECT_EQ(view->primaryButton()->text(), "Replace");
    EXPECT_EQ(view->noteRow(), nullptr);
    EXPECT_TRUE(view->hasMath());
    ASSERT_NE(view->preview(), nullptr);
    EXPECT_EQ(view->preview()->latex(), "The area is $\\pi r^2$.");
    // The key named in the hint is the host's talkKey, which the fixture sets.
    EXPECT_EQ(view->hintLabel()->fullText(),
              "Type a change, or hold Right Alt and say it: \u201Cmake that x cubed\u201D.");
    EXPECT_GT(inkPixels(render(*view, "replace-math")), 600);
}

// The editor shows the result as the application received it, the spaces around each formula
// included, and so does its preview.
TEST_F(ResultEditorTest, ShowsTheInsertedTextWithItsSpacesAroundMathematics)
{
    const Segments segments {
        Segment::text(QStringLiteral("The derivative of")), Segment::math(QStringLiteral("x^{2}")),
        Segment::text(QStringLiteral("is")), Segment::math(QStringLiteral("2x")),
        Segment::text(QStringLiteral("."))};
    const QString inserted = lastDictation(segments);
    ASSERT_EQ(inserted, "The derivative of $x^{2}$ is $2x$.");
    open();
    ResultEditorView *view = editors->view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->field()->toPlainText(), inserted);
    ASSERT_NE(view->preview(), nullptr);
    EXPECT_EQ(view->preview()->latex(), inserted);
}

TEST_F(ResultEditorTest, OffersInsertWithANoteWhenTheOldResultCannotBeTakenBack)
{
    // One second beyond the time in which an inserted result may still be edited. The old text
    // then stays where it is, so the button offers to insert, and a note row appears.
    lastDictation(QStringLiteral("Hello there."), controller->limits().cardEditWindowSeconds + 1);
    open();
    ResultEditorView *view = editors->view();
    EXPECT_EQ(view->primaryButton()->text(), "Insert");
    ASSERT_NE(view->noteRow(), nullptr);
    EXPECT_EQ(view->preview(), nullptr);
    editors->editor()->voiceEditFailed(QStringLiteral("I couldn't make that change."));
    EXPECT_TRUE(view->messageRow()->isVisibleTo(view));
    EXPECT_EQ(view->messageRow()->label()->fullText(), "I couldn't make that change.");
    EXPECT_GT(inkPixels(render(*view, "insert-note-message")), 600);

    // Text made of white space alone counts as empty: there is nothing to insert, but the user can
    // still cancel.
    type(QStringLiteral("   \n"));
    EXPECT_FALSE(view->primaryButton()->isEnabled());
    EXPECT_TRUE(view->cancelButton()->isEnabled());
    render(*view, "empty");

    controller->previewState(DictationState::recording(DictationMode::autoDetect));
    // Gives the field usable text again, so the button being disabled below is due to the
    // recording and not to an empty field.
    type(QStringLiteral("Hello."));
    EXPECT_EQ(view->status(), "Listening");
    EXPECT_TRUE(view->statusLabel()->isVisibleTo(view));
    EXPECT_FALSE(view->primaryButton()->isEnabled());
    render(*view, "listening");
    controller->previewState(DictationState::formatting(DictationMode::autoDetect));
    EXPECT_EQ(view->status(), "Changing it");
}

TEST_F(ResultEditorTest, NothingOpensWithoutAnEditableResult)
{
    // No dictation came before, so there is no last result; the call must make no editor and leave
    // the panel hidden.
    editors->open(hudFrame);
    EXPECT_EQ(editors->editor(), nullptr);
    EXPECT_FALSE(editors->panel()->isVisible());
}

TEST_F(ResultEditorTest, ReplaceWaitsForTheUsersWindowBeforeSendingKeys)
{
    lastDictation(QStringLiteral("Hi."));
    open();
    // Set after `open`, which has already taken the user's window as the target. Set earlier, the
    // editor's own window would be the one to return to.
    active = editorWindow; // the editor took the keyboard
    windowManagerObeys = false;
    type(QStringLiteral("Hello."));
    const QPointer<ResultEditorView> view(editors->view());
    view->primaryButton()->click();

    // The editor closes at the click, before the keyboard is back. The replacement goes on without
    // its view and model.
    EXPECT_FALSE(editors->panel()->isVisible());
    EXPECT_EQ(editors->editor(), nullptr);
    EXPECT_EQ(controller->resultEditor, nullptr);
    EXPECT_EQ(activations, QList<unsigned long> {userWindow});
    // The editor's window still counts as active during this half second. Neither the undo nor the
    // paste may go out yet, or the keys would reach the wrong window.
    advance(0.5);
    EXPECT_EQ(inserter->undos, 0);
    EXPECT_TRUE(inserter->plans.isEmpty());

    active = userWindow; // the window manager gets round to it
    // Two poll intervals contain at least one poll after the change, wherever in its interval the
    // controller was.
    advance(ResultEditorController::focusPoll * 2);
    waitForInsertion();
    EXPECT_EQ(inserter->undos, 1);
    ASSERT_EQ(inserter->plans.size(), 1);
    EXPECT_EQ(inserter->plans.front().summary, "Hello.");
    // A typed change is learned, against the text the editor opened with.
    EXPECT_EQ(host->learnedFrom, (QList<std::pair<QString, QString>> {{"Hi.", "Hello."}}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());
}

TEST_F(ResultEditorTest, ReplaceGoesAheadAfterTheFocusTimeOut)
{
    lastDictation(QStringLiteral("Hi."));
    open();
    active = editorWindow;
    windowManagerObeys = false;
    editors->editor()->voiceEdited(QStringLiteral("Hello."));
    editors->replace();
    // Looks 0.1 s before the time-out, when nothing may have been sent, and then 0.1 s after it.
    // The active window does not change in between, so the time-out alone lets the insertion go.
    advance(ResultEditorController::focusTimeout - 0.1);
    EXPECT_TRUE(inserter->plans.isEmpty());
    advance(0.2);
    waitForInsertion();
    ASSERT_EQ(inserter->plans.size(), 1);
    // Only a voice edit: nothing learned.
    EXPECT_TRUE(host->learnedFrom.isEmpty());
}

TEST_F(ResultEditorTest, WithoutAWindowToReturnToReplaceWaitsTheShortPause)
{
    // Has to be 0 before `open`, which reads the target. With no window to wait for, Replace asks
    // for no activation and uses a fixed pause instead of polling.
    active = 0;
    lastDictation(QStringLiteral("Hi."));
    open();
    EXPECT_EQ(editors->target(), 0u);
    // The text was not changed, and it is still sent once the pause is over.
    editors->replace();
    advance(ResultEditorController::replacePause - 0.05);
    EXPECT_TRUE(inserter->plans.isEmpty());
    advance(0.1);
    waitForInsertion();
    EXPECT_EQ(inserter->plans.size(), 1);
    EXPECT_TRUE(activations.isEmpty());
}

TEST_F(ResultEditorTest, CancelClosesAndReturnsTheControllerToIdle)
{
    lastDictation(QStringLiteral("Hi."));
    open();
    editors->view()->cancelButton()->click();
    EXPECT_FALSE(editors->panel()->isVisible());
    EXPECT_EQ(editors->editor(), nullptr);
    EXPECT_EQ(controller->resultEditor, nullptr);
    EXPECT_EQ(state(), "idle");
    // Time goes on after the cancel because a replacement left scheduled would not show until
    // later, as a plan.
    advance(2);
    EXPECT_TRUE(inserter->plans.isEmpty());
}
