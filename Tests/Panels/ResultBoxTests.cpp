/*
 * Exercises the card that shows a dictation's words when they were copied and not typed, through
 * its controller, panel and view. showCard leaves the words waiting on the dictation controller
 * and opens the card; a test then edits, hovers, clicks or lets time pass. Results are read from
 * the view, the system clipboard, the host's learnedFrom list and toPlace, which is empty once the
 * card has been closed. Two times run separately: `advance` moves the seconds of the countdown and
 * of delayed closes, while `animations.advance` moves the milliseconds of the panel's motion.
 */
#include "AnimationClock.h"
#include "Panels/CardButtons.h"
#include "Panels/PanelLabel.h"
#include "Panels/PanelMotion.h"
#include "Panels/ResultBoxController.h"
#include "Panels/ResultBoxPanel.h"
#include "Panels/ResultBoxView.h"
#include "Support/ControllerFixture.h"
#include "Support/FakePillDesktop.h"
#include "Support/FakeResultCardHost.h"
#include "Support/WidgetRendering.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QImage render(QWidget &widget, const QString &name)
{
    return WidgetRendering::render(widget, QStringLiteral("resultcard-") + name);
}
using WidgetRendering::inkPixels;

const QRectF screenFrame(0, 0, 1600, 900);
// The lowest 30 pixels of the screen are not available to the card, so one placed by the full
// screen frame would miss the expected corner.
const QRectF visibleFrame(0, 0, 1600, 870);

Placement placement(const QString &output,
                    Placement::Reason reason = Placement::Reason::nothingFocused)
{
    Placement p;
    p.record.output = output;
    p.record.transcript = output;
    p.reason = reason;
    return p;
}

class ResultBoxTest : public ControllerFixture
{
protected:
    ResultBoxTest()
    {
        controller->previewState(DictationState::result(DictationRecord {}));
        cards
            = std::make_unique<ResultBoxController>(controller.get(), motion, host, clock, desktop);
    }

    // One 1600 × 900 screen, the pointer on it.
    static std::shared_ptr<FakePillDesktop> oneScreen()
    {
        auto desktop = std::make_shared<FakePillDesktop>();
        desktop->screenList = {{screenFrame, visibleFrame}};
        desktop->pointer = QPointF(800, 450);
        return desktop;
    }

    // Leaves a dictation's words waiting on the controller's clipboard and shows the card of
    // `p`, as the model does.
    ResultBoxView *showCard(const Placement &p)
    {
        // This comes before the card is shown, because the tests take a value in toPlace() as the
        // sign that the card has not been closed yet.
        leaveOnClipboard(p.record.output);
        cards->show(p);
        // Lets the panel's slide end, so a frame read by a test is the final one and not a step of
        // the animation.
        animations.advance(300);
        // The offscreen platform activates every window it shows; the user has not clicked in.
        if (cards->view()) {
            // The pending activation is handled first and then undone. A card that held the
            // keyboard would pause its countdown, and the timing tests would see no time pass.
            QCoreApplication::processEvents();
            QApplication::setActiveWindow(nullptr);
        }
        return cards->view();
    }

    void type(ResultBoxView *view, const QString &text) { view->textBox()->setPlainText(text); }

    std::shared_ptr<FakePillDesktop> desktop = oneScreen();
    std::shared_ptr<FakeResultCardHost> host = std::make_shared<FakeResultCardHost>();
    AnimationClock animations;
    PanelMotion motion {[] { return false; }};
    // Declared after the motion and the host it is given, so it is destroyed before them.
    std::unique_ptr<ResultBoxController> cards;
};

} // namespace

TEST_F(ResultBoxTest, EachReasonShowsItsLineAndRenders)
{
    // `line` is compared with the label on the card and `announcement` with the static texts for
    // the same reason. `allow` marks the one reason whose card carries an extra button that opens
    // the accessibility settings.
    struct Row
    {
        Placement::Reason reason;
        const char *name;
        QString line;
        QString announcement;
        bool allow;
    };
    const QList<Row> rows {
        {Placement::Reason::nothingFocused, "nothingFocused",
         "No text box was selected. Click one and press Ctrl+V.",
         "Copied, not typed. No text box was selected.", false},
        {Placement::Reason::notAllowedToType, "notAllowedToType",
         "Parlo needs Accessibility to type. Press Ctrl+V to paste.",
         "Copied, not typed. Parlo needs Accessibility permission to type.", true},
        {Placement::Reason::passwordField, "passwordField",
         "Parlo never types into a password field.",
         "Copied, not typed. Parlo never types into a password field.", false},
        {Placement::Reason::appChanged, "appChanged",
         "You switched apps, so it wasn\u2019t typed. Click where it goes and press Ctrl+V.",
         "Copied, not typed. You switched apps while Parlo was working.", false},
        {Placement::Reason::microphoneStopped, "microphoneStopped",
         "The microphone stopped partway. Only what was heard is here.",
         "Copied, not typed. The microphone stopped partway, so only part of it was heard.", false},
        {Placement::Reason::notTaken, "notTaken",
         "The app didn\u2019t take the text. Click where it goes and press Ctrl+V.",
         "Copied, not typed. The app didn\u2019t take the text.", false},
        {Placement::Reason::notConfirmed, "notConfirmed",
         "It waited for Return and wasn\u2019t typed. Click where it goes and press Ctrl+V.",
         "Copied, not typed. It waited for Return.", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ResultBoxView *view = showCard(placement("The integral of x squared", row.reason));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->reasonLabel()->fullText(), row.line);
        EXPECT_EQ(ResultBoxView::texts(row.reason).announcement, row.announcement);
        EXPECT_EQ(view->allowButton() != nullptr, row.allow);
        EXPECT_EQ(view->primaryButton()->text(), "Done");

        const QRect frame = cards->panel()->geometry();
        EXPECT_EQ(frame.width(), ResultBoxView::cardWidth);
        EXPECT_GT(frame.height(), 100);
        // QRect::right() and bottom() lie one pixel inside the edge, hence the + 1. The card keeps
        // 16 pixels from the visible frame: its right edge is at 1600 - 16 = 1584 and its bottom
        // edge at 870 - 16 = 854.
        EXPECT_EQ(frame.right() + 1, int(visibleFrame.right()) - 16);
        EXPECT_EQ(frame.bottom() + 1, int(visibleFrame.bottom()) - 16);
        EXPECT_GT(inkPixels(render(*view, row.name)), 400);
        if (row.allow) {
            view->allowButton()->click();
            // The host is shared by all the rows, but only one row has the button, so the count is
            // exactly 1.
            EXPECT_EQ(host->accessibilityOpened, 1);
        }
    }
}

TEST_F(ResultBoxTest, CountdownRunsTwentySecondsThenFinishesOnce)
{
    ResultBoxView *view = showCard(placement("hello world"));
    type(view, "hello world, edited");
    // Half a tick past each mark: ticks fall due on sums of tenths.
    advance(10.05);
    // The countdown starts at 20 and moves in tenths. 10.05 s hold 100 whole ticks, which take off
    // 10.
    EXPECT_DOUBLE_EQ(view->remaining(), 10);
    EXPECT_EQ(view->countdown()->label(), "Closes in 10 seconds");
    EXPECT_GT(inkPixels(render(*view, "counting")), 400);

    // Brings the total to 20.05 s, half a tick after the countdown has run out.
    advance(10);
    // Finished: the edit was put on the clipboard and learned once, and the controller told.
    EXPECT_TRUE(view->isFinished());
    EXPECT_EQ(host->learnedFrom.size(), 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello world, edited");
    EXPECT_FALSE(controller->toPlace().has_value());
    EXPECT_EQ(state(), "idle");
    // More time after the end must not finish the card a second time, which would learn the same
    // edit twice.
    advance(5);
    EXPECT_EQ(host->learnedFrom.size(), 1);
}

TEST_F(ResultBoxTest, HoverPausesAndTypingRestartsTheCountdown)
{
    ResultBoxView *view = showCard(placement("hello"));
    advance(5.05);
    view->setHovering(true);
    advance(5);
    // The first 5.05 s took 5 off the 20, and the 5 s under the pointer took nothing.
    EXPECT_DOUBLE_EQ(view->remaining(), 15);
    EXPECT_EQ(view->countdown()->label(), "Paused");
    view->setHovering(false);
    advance(3);
    // Counting goes on from where it was paused, 15 - 3 = 12, instead of starting over.
    EXPECT_DOUBLE_EQ(view->remaining(), 12);
    type(view, "hello there");
    // An edit gives back the full 20 s, whatever was left before it.
    EXPECT_DOUBLE_EQ(view->remaining(), 20);
    EXPECT_EQ(view->primaryButton()->text(), "Copy edit");
}

TEST_F(ResultBoxTest, ChangesOnlyAtTheEndsAreNoEdit)
{
    // Known text on the system clipboard shows that neither opening nor closing an unedited card
    // writes to it.
    QGuiApplication::clipboard()->setText("before");
    ResultBoxView *view = showCard(placement("hello"));
    // Two spaces in front and a line break behind: white space at the ends is left out of the
    // comparison, so the button keeps its label and closing the card learns nothing.
    type(view, "  hello\n");
    EXPECT_FALSE(view->edited());
    EXPECT_EQ(view->primaryButton()->text(), "Done");
    view->closeButton()->click();
    EXPECT_TRUE(host->learnedFrom.isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_FALSE(controller->toPlace().has_value());
}

TEST_F(ResultBoxTest, CopyEditLearnsPausesAndClosesAfterItsDelay)
{
    // `lesson` is what the host will answer when it is given the edit, `delay` the seconds the
    // card stays open after the copy, and `line` what it reports as learned.
    struct Row
    {
        EditLesson lesson;
        double delay;
        QString line;
    };
    // A lesson with words or mathematics to report leaves the card up for 2 s so its line can be
    // read. An empty lesson shows no line, and the card closes after 0.7 s.
    const QList<Row> rows {
        {EditLesson {{"Kähler", "Ricci"}, false}, 2.0, "Learned: Kähler, Ricci"},
        {EditLesson {{}, true}, 2.0, "Learned how you write this math"},
        {EditLesson {}, 0.7, QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.delay);
        host->lesson = row.lesson;
        // The host outlives the row, so its list is emptied here; otherwise the comparison below
        // would also see the edits of earlier rows.
        host->learnedFrom.clear();
        ResultBoxView *view = showCard(placement("kaler manifold"));
        type(view, "Kähler manifold");
        view->primaryButton()->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "Kähler manifold");
        // The pair holds the original words first and the edited ones second.
        EXPECT_EQ(host->learnedFrom,
                  (QList<std::pair<QString, QString>> {{"kaler manifold", "Kähler manifold"}}));
        EXPECT_EQ(view->primaryButton()->text(), "Copied");
        EXPECT_EQ(view->countdown()->label(), "Paused");
        EXPECT_EQ(view->learnedLine().value_or(QString()), row.line);
        EXPECT_EQ(view->learnedLabel()->isVisibleTo(view), !row.line.isEmpty());
        // The card grew for the learned row and still sits in its corner.
        EXPECT_EQ(cards->panel()->height(), view->heightForWidth(ResultBoxView::cardWidth));
        EXPECT_EQ(cards->panel()->geometry().bottom() + 1, int(visibleFrame.bottom()) - 16);
        render(*view, row.line.isEmpty() ? "copied" : "learned");

        // Looks 0.05 s before and 0.05 s after the delay: at 1.95 s the 2 s card is still open,
        // and at 2.05 s it has closed.
        advance(row.delay - 0.05);
        EXPECT_TRUE(controller->toPlace().has_value());
        advance(0.1);
        EXPECT_FALSE(controller->toPlace().has_value());
        // The copy was learned already; closing learns nothing more.
        EXPECT_EQ(host->learnedFrom.size(), 1);
    }
}

TEST_F(ResultBoxTest, AReplacedCardsRequestsAreStale)
{
    ResultBoxView *first = showCard(placement("first"));
    const QPointer<ResultBoxView> firstView(first);
    type(first, "first, edited");
    first->primaryButton()->click(); // schedules a close 0.7 s later
    // The token identifies the card being shown. Once a second card has replaced it, a close
    // carrying this token must do nothing, whether it comes from the schedule or from a direct
    // call.
    const QUuid firstToken = cards->current();

    ResultBoxView *second = showCard(placement("second"));
    EXPECT_NE(second, first);
    EXPECT_NE(cards->current(), firstToken);
    // Passes the 0.7 s at which the first card's scheduled close falls due. If that close were not
    // tied to its own card, it would take the second one away.
    advance(1);
    EXPECT_TRUE(controller->toPlace().has_value());
    EXPECT_TRUE(cards->panel()->isVisible());
    cards->close(firstToken);
    EXPECT_TRUE(cards->panel()->isVisible());
    // Deferred deletes are delivered by hand, as the test runs no event loop that would do it.
    // After this the replaced view must be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstView.isNull());
}

TEST_F(ResultBoxTest, ClosingFromTheCardDeletesItAfterItsSlot)
{
    ResultBoxView *view = showCard(placement("hello"));
    const QPointer<ResultBoxView> watched(view);
    view->closeButton()->click();
    // The model hides the card once more when the placement goes.
    cards->hide();
    animations.advance(300);
    EXPECT_FALSE(cards->panel()->isVisible());
    // The controller has let go of the view although the object still exists, so view() being null
    // does not mean that the deletion has happened.
    EXPECT_EQ(cards->view(), nullptr);
    EXPECT_FALSE(watched.isNull()); // still alive: deleted later, never in its own slot
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

TEST_F(ResultBoxTest, ACardThatIsNotOnScreenDoesNotCountDown)
{
    // The list is emptied before the card is shown, so the controller finds no screen to place it
    // on.
    desktop->screenList.clear();
    ResultBoxView *view = showCard(placement("hello"));
    ASSERT_NE(view, nullptr); // made, but with no screen never presented
    EXPECT_FALSE(cards->panel()->isVisible());
    // Longer than the whole countdown. If it ran for a card nobody could see, the words would be
    // given up before the user had read them.
    advance(30);
    EXPECT_DOUBLE_EQ(view->remaining(), 20);
    EXPECT_FALSE(view->isFinished());
    EXPECT_TRUE(controller->toPlace().has_value());
}

TEST_F(ResultBoxTest, AHiddenCardStopsTicking)
{
    ResultBoxView *view = showCard(placement("hello"));
    advance(2.05);
    cards->panel()->hide(); // hidden with its view still in place
    advance(30);
    EXPECT_DOUBLE_EQ(view->remaining(), 18);
    cards->panel()->show();
    advance(1.05);
    // The 2.05 s before hiding took 2, the 30 hidden seconds nothing, and the 1.05 s after showing
    // one more: 20 - 2 - 1 = 17.
    EXPECT_DOUBLE_EQ(view->remaining(), 17);
}

TEST_F(ResultBoxTest, WithoutTheModelNothingShows)
{
    // Replaces the fixture's controller with one that has neither a dictation controller nor a
    // host. Its show() must make no view, while panel() can still be asked.
    cards = std::make_unique<ResultBoxController>(nullptr, motion, nullptr, clock, desktop);
    cards->show(placement("hello"));
    EXPECT_EQ(cards->view(), nullptr);
    EXPECT_FALSE(cards->panel()->isVisible());
}

TEST_F(ResultBoxTest, TheKeyboardReachesTheCardWhichPausesAndLeadsOnToItsButtons)
{
    // No card: the key goes on to the result editor.
    EXPECT_FALSE(cards->takeKeyboard());
    ResultBoxView *view = showCard(placement("hello"));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->accessibleDescription().contains(ResultBoxView::keyboardShortcut));
    ASSERT_TRUE(cards->takeKeyboard());
    // The text box is the card's focus; the offscreen platform has no window manager to make
    // the card the active window as it was asked, so the test does.
    EXPECT_EQ(cards->panel()->focusWidget(), view->textBox());
    QApplication::setActiveWindow(cards->panel());
    // The focus change may arrive through the event loop, so it is waited for rather than read
    // straight away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->textBox()->hasFocus(); }));
    EXPECT_TRUE(view->editing());
    // While the keyboard is in the card, its countdown waits.
    const double before = view->remaining();
    advance(5);
    EXPECT_DOUBLE_EQ(view->remaining(), before);
    // Tab leads from the text to Close and Done.
    QList<QWidget *> stops;
    // Three steps leave room for one stop besides Close and Done. Their order is not checked, only
    // that Tab reaches both.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        stops << QApplication::focusWidget();
    }
    EXPECT_TRUE(stops.contains(view->closeButton()));
    EXPECT_TRUE(stops.contains(view->primaryButton()));
    // A closed card is no longer reached.
    view->closeButton()->click();
    cards->hide();
    animations.advance(300);
    EXPECT_FALSE(cards->takeKeyboard());
}
