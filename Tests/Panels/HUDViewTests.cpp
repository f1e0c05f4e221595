/*
 * Drives HUDView and the ResultView, LevelMeter and PanelLabel behind its rows through dictation
 * states, and checks the rows, heights, colours and pixels that come out. No controller object
 * takes part: a test builds a DictationRecord with the small helpers, wraps it in a
 * DictationState, hands it to setState, and reads back texts(), cardHeight() and the height given
 * to the callback. Other tests ask ResultView or LevelMeter directly, without a card. Formulas are
 * drawn asynchronously, so a test that shows one waits for its MathView before it measures, and
 * the last two start the renderer themselves with warmUp.
 */
#include "Dictation/DictationController.h"
#include "Interfaces/MicrophoneLevel.h"
#include "Panels/HUDView.h"
#include "Panels/LevelMeter.h"
#include "Panels/MathView.h"
#include "Panels/Palette.h"
#include "Panels/PanelLabel.h"
#include "Panels/ResultView.h"
#include "Panels/SymbolRow.h"
#include "Support/LayoutRequests.h"
#include "Support/TestHome.h"
#include "Support/WidgetRendering.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

// The added prefix keeps this suite's pictures apart from those of other suites: "idle" is
// rendered under the name "hud-idle".
QImage render(QWidget &widget, const QString &name)
{
    return WidgetRendering::render(widget, QStringLiteral("hud-") + name);
}
using WidgetRendering::inkPixels;

// Spans, note, destination and status keep their defaults, which ResultView treats as a plain
// result. The helpers below take the record by value and return it, so calls can be nested to add
// one property at a time.
DictationRecord record(const QString &output, DictationMode mode = DictationMode::dictate)
{
    DictationRecord r;
    r.output = output;
    r.mode = mode;
    return r;
}

// The output is left as it is, so the caller has to pass spans that suit it, or differ from it on
// purpose as formsAndLines does.
DictationRecord withSpans(DictationRecord r, QStringList spans)
{
    r.spans = std::move(spans);
    return r;
}

// Without a note the card explains the fallback with ResultView::fellBackLine; with one, the note
// takes that line's place.
DictationRecord fellBack(DictationRecord r, std::optional<QString> note = std::nullopt)
{
    r.status = FormatResult::Status::fellBack;
    r.note = std::move(note);
    return r;
}

// One state and the complete list of texts its card must show, from top to bottom. The name serves
// both the picture and the test's own name.
struct CardCase
{
    const char *name;
    DictationState state;
    bool editable;
    QStringList texts;
};

class CardStates : public ::testing::TestWithParam<CardCase>
{ };

TEST_P(CardStates, showTheirRowsInACardOfFixedWidth)
{
    const CardCase &c = GetParam();
    // No card can have this height, so the comparison with cardHeight() below also fails when the
    // callback was not called at all.
    int reported = -1;
    HUDView view([&](int height) { reported = height; }, nullptr, [] { return true; });
    view.setLastResultIsEditable(c.editable);
    view.setState(c.state);
    // A formula's readable text (what a screen reader reads) is read away from the main thread.
    for (const MathView *math : view.findChildren<MathView *>())
        EXPECT_TRUE(QTest::qWaitFor([math] { return math->isSettled() && math->isRead(); }, 60000));
    // Rendering comes after the wait, because a formula still being drawn could change the height
    // that the image and the callback are compared with.
    const QImage image = render(view, QString::fromLatin1(c.name));

    // The whole list is compared, so an extra row, a missing one or a changed order fails as well
    // as a wrong text.
    EXPECT_EQ(view.texts(), c.texts);
    EXPECT_EQ(image.width(), HUDView::cardWidth);
    EXPECT_EQ(image.height(), view.cardHeight());
    EXPECT_EQ(reported, view.cardHeight());
    // A card without rows is exactly two paddings high, as the idle test shows, so this demands
    // more than 10 pixels of rows.
    EXPECT_GT(view.cardHeight(), 2 * HUDView::padding + 10);
    EXPECT_GT(inkPixels(image), 40) << "the rows draw nothing";
}

INSTANTIATE_TEST_SUITE_P(
    HUDView, CardStates,
    ::testing::Values(
        CardCase {"recording-equation",
                  DictationState::recording(DictationMode::equation),
                  false,
                  {"Listening for an equation"}},
        CardCase {"recording-dictate",
                  DictationState::recording(DictationMode::dictate),
                  false,
                  {"Listening"}},
        CardCase {"recording-auto",
                  DictationState::recording(DictationMode::autoDetect),
                  false,
                  {"Listening"}},
        CardCase {"transcribing",
                  DictationState::transcribing(DictationMode::dictate),
                  false,
                  {"Transcribing on this computer"}},
        CardCase {"formatting",
                  DictationState::formatting(DictationMode::dictate),
                  false,
                  {"Writing LaTeX"}},
        CardCase {"inserting", DictationState::inserting(), false, {"Inserting"}},
        CardCase {"confirming",
                  DictationState::confirming([] {
                      // The four expected texts come from different parts of the record: the
                      // destination line, the formula's readable form (x^2 read as x with a raised
                      // 2), the LaTeX output as it would be inserted, and the hint about the keys.
                      DictationRecord r
                          = withSpans(record("$x^2$", DictationMode::equation), {"x^2"});
                      r.destination = QStringLiteral("Google Docs");
                      return r;
                  }()),
                  false,
                  // Nothing is inserted yet while it waits.
                  {"For Google Docs", "x\u00B2", "$x^2$", "Return inserts, Escape cancels"}},
        CardCase {"result-editable",
                  DictationState::result(record("Hello there.")),
                  true,
                  {"Hello there.", "Click to change it"}},
        CardCase {"result-fellback",
                  DictationState::result(fellBack(record("one plus one"))),
                  false,
                  {ResultView::fellBackLine, "one plus one"}},
        // The notes that name why a result went in as it did.
        CardCase {"result-model-late",
                  DictationState::result(
                      fellBack(record("The value is x squared plus one."),
                               QStringLiteral("The language model didn't answer within 8 "
                                              "seconds, so this was inserted as plain text."))),
                  false,
                  {"The language model didn't answer within 8 seconds, so this was "
                   "inserted as plain text.",
                   "The value is x squared plus one."}},
        CardCase {"error-unread-selection",
                  DictationState::error(DictationController::unreadSelectionNote()),
                  false,
                  {DictationController::unreadSelectionNote()}},
        CardCase {"result-no-voice",
                  DictationState::result([] {
                      // An empty output still has its place under the note, which is why the
                      // expected list ends with an empty string.
                      DictationRecord r = record(QString());
                      r.note = QStringLiteral(
                          "No voice is installed to read this back. Install the "
                          "package qt6-speech-flite-plugin (or speech-dispatcher), "
                          "then try again.");
                      return r;
                  }()),
                  false,
                  {"No voice is installed to read this back. Install the package "
                   "qt6-speech-flite-plugin (or speech-dispatcher), then try again.",
                   ""}},
        CardCase {"result-no-math",
                  DictationState::result(record("hello", DictationMode::equation)),
                  false,
                  {ResultView::noMathLine, "hello"}},
        CardCase {"error",
                  DictationState::error("No speech heard. Hold the key and speak."),
                  false,
                  {"No speech heard. Hold the key and speak."}}),
    [](const auto &info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so the hyphens
        // go: "result-no-math" becomes "resultnomath". The copy is needed because remove() changes
        // the string in place.
        QString name = QString::fromLatin1(info.param.name);
        return name.remove(u'-').toStdString();
    });

// A state whose card must come to rest; no texts are expected here, since only the layout passes
// matter.
struct RestCase
{
    const char *name;
    DictationState state;
};

class CardAtRest : public ::testing::TestWithParam<RestCase>
{ };

// A card whose state does not change comes to rest after a few layout passes, hidden (as it waits
// for the first dictation) and on screen; a pass that asks for the next one keeps a core busy.
TEST_P(CardAtRest, asksForNoFurtherLayoutPasses)
{
    HUDView view({}, nullptr, [] { return true; });
    // Attached before the state is set, so that the passes caused by building the rows are counted
    // too.
    LayoutRequestCount requests(view);
    view.setState(GetParam().state);
    // Checked before show(), because a hidden card can go on asking for layout just as a visible
    // one can.
    EXPECT_TRUE(requests.settles()) << "hidden, after " << requests.count() << " passes";

    view.show();
    // The page of a formula reports its drawn height once; that pass is the formula's own.
    for (const MathView *math : view.findChildren<MathView *>())
        EXPECT_TRUE(QTest::qWaitFor([math] { return math->isSettled(); }, 30000))
            << math->isDrawn() << math->fallbackVisible() << math->renders();
    EXPECT_TRUE(requests.settles()) << "on screen, after " << requests.count() << " passes";
    // Coming to rest is not enough on its own: this bound also catches a card that gets there only
    // after a long run of passes.
    EXPECT_LT(requests.count(), 40);
}

// The cases differ in what could keep the layout moving: no rows at all, the recording rows, a
// formula whose height arrives later, and a message that wraps, where height depends on width.
INSTANTIATE_TEST_SUITE_P(
    HUDView, CardAtRest,
    ::testing::Values(
        RestCase {"idle", DictationState::idle()},
        RestCase {"recording", DictationState::recording(DictationMode::dictate)},
        RestCase {"resultWithMath",
                  DictationState::result(withSpans(record("$\\frac{x^2 + 1}{2}$",
                                                          DictationMode::equation),
                                                   {"\\frac{x^2 + 1}{2}"}))},
        RestCase {"threeLineError",
                  DictationState::error(QStringLiteral(
                      "The microphone could not be opened for recording because the sound server "
                      "did not answer in time. Check that a microphone is connected, then hold "
                      "the key and try again."))}),
    [](const auto &info) { return std::string(info.param.name); });

// Recording comes first so that there are rows to take away; a view that was idle from the start
// would pass without removing anything. What remains is the padding above and below.
TEST(HUDView, idleShowsNothingButTheCard)
{
    HUDView view({}, nullptr, [] { return true; });
    view.setState(DictationState::recording(DictationMode::dictate));
    view.setState(DictationState::idle());
    render(view, QStringLiteral("idle"));
    EXPECT_TRUE(view.texts().isEmpty());
    EXPECT_EQ(view.cardHeight(), 2 * HUDView::padding);
}

// Both conditions are needed for the hint, an editable last result and a result state. The flag is
// set before the state changes, so the view has to remember it until a result arrives.
TEST(HUDView, editableHintOnlyOnResults)
{
    HUDView view({}, nullptr, [] { return true; });
    view.setLastResultIsEditable(true);
    view.setState(DictationState::confirming(record("x")));
    EXPECT_FALSE(view.texts().contains(HUDView::editableText));
    view.setState(DictationState::result(record("x")));
    EXPECT_TRUE(view.texts().contains(HUDView::editableText));
    // No new state follows: changing the flag alone has to take the hint off the card already
    // showing.
    view.setLastResultIsEditable(false);
    EXPECT_FALSE(view.texts().contains(HUDView::editableText));
}

TEST(HUDView, aClickOpensTheEditorOnlyOnAnEditableResult)
{
    struct Case
    {
        DictationState state;
        bool editable;
        // How many times editRequested must be emitted for one click, so a click reported twice
        // fails too.
        int requests;
    };
    const std::vector<Case> cases {
        {DictationState::result(record("x")), true, 1},
        {DictationState::result(record("x")), false, 0},
        {DictationState::confirming(record("x")), true, 0},
        {DictationState::error("Oops"), true, 0},
    };
    for (const Case &c : cases) {
        // A fresh view for each case, so no flag or row is carried over from the one before.
        HUDView view({}, nullptr, [] { return true; });
        view.setLastResultIsEditable(c.editable);
        view.setState(c.state);
        int requests = 0;
        QObject::connect(&view, &HUDView::editRequested, [&] { ++requests; });
        // QTest delivers the event to the widget it is given, here the card itself and not a label
        // that may lie under the point.
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(20, 20));
        EXPECT_EQ(requests, c.requests) << describe(c.state).toStdString();
    }
}

TEST(HUDView, aLongErrorWrapsAndTheNewHeightIsReported)
{
    // Every reported height is kept, but only the last has to match: reports made on the way,
    // while the text is being laid out, are allowed.
    std::vector<int> heights;
    HUDView view([&](int height) { heights.push_back(height); }, nullptr, [] { return true; });
    view.setState(DictationState::error("Short."));
    // Taken while the one-word message is showing, as the measure for a single line; the long text
    // must add more than 40 pixels to it.
    const int shortHeight = view.cardHeight();
    QString longMessage;
    for (int i = 0; i < 12; ++i)
        longMessage += QStringLiteral("The microphone could not be opened for recording. ");
    // Twelve copies of a 50-character sentence make 600 characters, far more than one line holds.
    // The text check below expects all of them, including the trailing space.
    view.setState(DictationState::error(longMessage));
    render(view, QStringLiteral("error-long"));
    ASSERT_FALSE(heights.empty());
    EXPECT_EQ(heights.back(), view.cardHeight());
    EXPECT_GT(view.cardHeight(), shortHeight + 40) << "the message is cut";
    EXPECT_EQ(view.texts(), QStringList {longMessage});
}

// Dictated text may contain markup. A label left to detect the format would show this output as
// bold and turn the entity into an ampersand, so the user would not see what was inserted.
TEST(HUDView, outsideTextIsPlainText)
{
    HUDView view({}, nullptr, [] { return true; });
    view.setState(DictationState::result(record("<b>bold</b> &amp;")));
    const auto labels = view.findChildren<PanelLabel *>();
    ASSERT_FALSE(labels.isEmpty());
    for (const PanelLabel *label : labels)
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.texts(), QStringList {"<b>bold</b> &amp;"});
}

TEST(HUDView, theMeterFollowsTheLiveLevelAcrossTheInnerWidth)
{
    // Declared before the view so that it is destroyed after it: the view holds a pointer to this
    // level.
    MicrophoneLevel level;
    HUDView view({}, nullptr, [] { return true; });
    view.setMeter(&level);
    view.setState(DictationState::recording(DictationMode::dictate));
    render(view, QStringLiteral("meter"));
    LevelMeter *meter = view.levelMeter();
    ASSERT_NE(meter, nullptr);
    // The meter spans the card between its side paddings. That is 428 pixels, which is where the
    // 214 for half a level below comes from.
    EXPECT_EQ(meter->width(), HUDView::cardWidth - 2 * HUDView::padding);
    level.setValue(0.5f);
    // No events are processed after setValue, so the meter must have taken the new level during
    // that call.
    EXPECT_FLOAT_EQ(meter->level(), 0.5f);
    EXPECT_DOUBLE_EQ(meter->fillWidth(), 214);
    render(view, QStringLiteral("meter-half"));
    view.setState(DictationState::transcribing(DictationMode::dictate));
    // Leaving the recording state removes the meter, so the level change that follows has no meter
    // on the card to move.
    EXPECT_EQ(view.levelMeter(), nullptr);
    level.setValue(0.9f); // the old meter is no longer connected
}

TEST(LevelMeter, fillWidthAndSpokenValue)
{
    // The fill is width times level with a floor of 6: 428 × 0 gives 6, 428 × 0.5 gives 214, and a
    // level above 1 runs past the width, 428 × 1.5 = 642.
    EXPECT_DOUBLE_EQ(LevelMeter::fillWidth(428, 0), 6);
    EXPECT_DOUBLE_EQ(LevelMeter::fillWidth(428, 0.5f), 214);
    EXPECT_DOUBLE_EQ(LevelMeter::fillWidth(428, 1.5f), 642); // not clamped
    // The percentage is cut, not rounded: 0.237 is 23.7 percent and is spoken as 23.
    EXPECT_EQ(LevelMeter::accessibleValue(0.237f), "23 percent");
    EXPECT_EQ(LevelMeter::accessibleValue(0), "0 percent");
    EXPECT_EQ(LevelMeter::accessibleValue(1), "100 percent");
}

TEST(LevelMeter, silenceStillShowsADotOfAccent)
{
    LevelMeter meter(nullptr, [] { return true; });
    meter.resize(428, LevelMeter::barHeight);
    meter.setLevel(0);
    QImage image(meter.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    // Without the window-background flag the widget's own background is left out, so the white
    // filled in above stays wherever the meter paints nothing.
    meter.render(&image, {}, {}, QWidget::DrawChildren);
    image.save(TestHome::picturePath(QStringLiteral("parlo-hud-meter-zero.png")));
    // Accent is told by strong blue with little red. White has full blue as well, so it is the
    // limit on red that rules it out.
    const auto isAccent = [&](int x) {
        const QColor c = image.pixelColor(x, 3);
        return c.blue() > 150 && c.red() < 60;
    };
    // At level 0 the fill is 6 wide: x = 3 lies in its middle and x = 12 well beyond its end.
    EXPECT_TRUE(isAccent(3));
    EXPECT_FALSE(isAccent(12));
}

TEST(ResultView, formsAndLines)
{
    ResultView plain {record("hello")};
    EXPECT_EQ(plain.form(), ResultView::Form::plain);
    EXPECT_EQ(plain.destinationLine(), std::nullopt);

    // A destination called "Default" gets no line, the same as having no destination.
    DictationRecord defaultDestination = record("x");
    defaultDestination.destination = QStringLiteral("Default");
    EXPECT_EQ(ResultView {defaultDestination}.destinationLine(), std::nullopt);

    // The spans differ from the output on purpose. The result "a b^2" shows that an equation is
    // typeset from its spans, joined by a space, and not from the text between the dollar signs.
    ResultView equation {withSpans(record("$a$ and $b$", DictationMode::equation), {"a", "b^2"})};
    EXPECT_EQ(equation.form(), ResultView::Form::math);
    EXPECT_EQ(equation.mathLatex(), "a b^2");
    EXPECT_TRUE(equation.mathDisplayMode());
    EXPECT_FALSE(equation.mathIsProse());

    // Dictated prose goes to the formula view whole, with its dollar signs, and is set inline
    // instead of as a display.
    ResultView prose {withSpans(record("Let $x$ be."), {"x"})};
    EXPECT_EQ(prose.mathLatex(), "Let $x$ be.");
    EXPECT_FALSE(prose.mathDisplayMode());
    EXPECT_TRUE(prose.mathIsProse());

    // An automatically detected output that consists of nothing but its formula does not count as
    // prose.
    ResultView automatic {withSpans(record("$x$", DictationMode::autoDetect), {"x"})};
    EXPECT_FALSE(automatic.mathIsProse());

    // A fallback wins over spans: no math view.
    ResultView fell {fellBack(withSpans(record("x squared"), {"x^2"}))};
    EXPECT_EQ(fell.form(), ResultView::Form::fellBack);
}

TEST(ResultView, aFallbackWithANoteShowsTheNoteInsteadOfTheFallbackLine)
{
    // Owns the row widgets, so it must outlive the pointers in the list below.
    QWidget parent;
    const QString note = QStringLiteral("Pasted: the field did not accept typing.");
    const QList<QWidget *> rows
        = ResultView {fellBack(withSpans(record("x squared"), {"x^2"}), note)}.rows(&parent);
    HUDView view({}, nullptr, [] { return true; });
    view.setState(DictationState::result(fellBack(record("x squared"), note)));
    EXPECT_EQ(view.texts(), (QStringList {note, "x squared"}));
    EXPECT_TRUE(view.findChildren<MathView *>().isEmpty());
    // The record has a span, yet there are just two rows, the note and the output: the fallback
    // adds neither its standard line nor a formula.
    ASSERT_EQ(rows.size(), 2);
    auto *output = qobject_cast<PanelLabel *>(rows[1]);
    ASSERT_NE(output, nullptr);
    // A fallback's output has no line limit set and can be selected with the mouse, unlike a plain
    // result, which is cut and cannot be selected.
    EXPECT_EQ(output->maximumLines(), 0);
    EXPECT_TRUE(output->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST(ResultView, plainOutputIsCutAfterFourLines)
{
    QString longText;
    for (int i = 0; i < 40; ++i)
        longText += QStringLiteral("word%1 ").arg(i);
    HUDView view({}, nullptr, [] { return true; });
    view.setState(DictationState::result(record(longText.trimmed())));
    // Rendering lays the card out, which gives the label the width that shownText is asked about
    // below.
    render(view, QStringLiteral("result-long-plain"));
    const auto labels = view.findChildren<PanelLabel *>();
    ASSERT_EQ(labels.size(), 1);
    const QString shown = labels[0]->shownText(labels[0]->width());
    // Lines are separated by newlines in the shown text, so four lines contain three of them.
    EXPECT_EQ(shown.count(u'\n'), ResultView::plainLines - 1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_FALSE(labels[0]->textInteractionFlags() & Qt::TextSelectableByMouse);
}

// A result far longer than the card shows (a large formula's LaTeX) is cut before it is laid
// out: what the label holds stays within its lines, however long the result.
TEST(ResultView, aVeryLongResultIsCutBeforeLayout)
{
    // 1400 × 6 characters, one "x" and 1400 × 7 characters make 18201 in all, with no space
    // anywhere to break a line at.
    const QString latex = QStringLiteral("\\left(").repeated(1400) + QStringLiteral("x")
        + QStringLiteral("\\right)").repeated(1400);
    HUDView view({}, nullptr, [] { return true; });
    view.setState(DictationState::result(record(latex)));
    const auto labels = view.findChildren<PanelLabel *>();
    ASSERT_FALSE(labels.isEmpty());
    for (const PanelLabel *label : labels) {
        // fullText() keeps the uncut result, which is how the output's label is told from others
        // on the card.
        if (label->fullText() != latex)
            continue;
        ASSERT_GT(label->maximumLines(), 0);
        // From a label not laid out yet (0) through a very narrow one to one far wider than the
        // card. The last shows that the limit on length does not depend on the width running out.
        for (const int width : {0, 40, 300, 20000}) {
            const QString shown = label->shownText(width);
            // With four lines the limit is 4 × 401 = 1604 characters, against the 18201 of the
            // result.
            EXPECT_LE(shown.size(), label->maximumLines() * 401) << width;
            // At width 0 just the length is checked; the ellipsis and the number of lines are
            // required once there is a width to fit.
            if (width > 0) {
                EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << width;
                EXPECT_LE(shown.count(u'\n'), label->maximumLines() - 1) << width;
            }
        }
        // This is the text the label itself holds and lays out, so it has to be within the limit
        // too, not just the answers of shownText.
        EXPECT_LE(label->text().size(), label->maximumLines() * 401);
    }
}

} // namespace

// A command carried out as asked reads as information; a note about where a result went reads as
// a warning.
TEST(ResultView, aNoteIsAWarningUnlessItReportsACommandDoneAsAsked)
{
    // The two command notes are taken from DictationController, so the test keeps to their current
    // wording; the third stands for notes about where a result went.
    const std::pair<QString, QColor> cases[] = {
        {DictationController::removedNote(), Palette::ink()},
        {DictationController::editedNote(), Palette::ink()},
        {QStringLiteral("Nothing here takes text, so it's on the clipboard."), Palette::warning()},
    };
    for (const auto &[note, colour] : cases) {
        SCOPED_TRACE(note.toStdString());
        DictationRecord noted = record("Hello.");
        noted.note = note;
        QWidget parent;
        const QList<QWidget *> rows = ResultView {noted}.rows(&parent);
        ASSERT_FALSE(rows.isEmpty());
        // The note's row comes before the output, so the first row is the one whose colour is
        // checked.
        auto *row = qobject_cast<SymbolRow *>(rows.front());
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->label()->palette().color(QPalette::WindowText), colour);
    }
}

namespace {

// An equation result as the card shows it.
DictationState equationResult(const QString &latex)
{
    // The output carries the dollar signs and the span the bare LaTeX, the same split the equation
    // records above use.
    return DictationState::result(
        withSpans(record(u'$' + latex + u'$', DictationMode::equation), {latex}));
}

// "S = 1/1 + 1/2 + … + 1/n".
QString fractions(int count)
{
    QStringList terms;
    for (int i = 1; i <= count; ++i)
        terms << QStringLiteral("\\frac{1}{%1}").arg(i);
    // The spaced plus signs are the operators after which a long sum can be broken into lines.
    return QStringLiteral("S = ") + terms.join(QStringLiteral(" + "));
}

// Checks that the card shows its formula as a picture, whole inside the card, and that the
// card is as tall as its rows; saves it as parlo-hud-<name>.png in the run's own folder.
void expectPictureInCard(HUDView &view, const QString &name)
{
    const auto *math = view.findChild<MathView *>();
    ASSERT_TRUE(math);
    ASSERT_TRUE(QTest::qWaitFor([math] { return math->isDrawn(); }, 60000))
        << math->fallbackVisible() << " " << math->renders();
    // Lets pending layout work run once the picture is there, so that the heights below are the
    // final ones.
    QApplication::processEvents();
    EXPECT_FALSE(math->fallbackVisible());
    const QSizeF drawn = math->drawnSize();
    // The lower limit on shrinking: a formula that would need a smaller scale than this to fit has
    // to be broken into lines instead.
    EXPECT_GE(math->drawnScale(), MathView::smallestScale);
    EXPECT_LE(drawn.width(), HUDView::cardWidth - 2 * HUDView::padding);
    EXPECT_GT(drawn.height(), 20);
    EXPECT_EQ(math->height(), math->viewHeight());
    // The cast drops the fraction, so a picture 42.6 high asks for a view of at least 42.
    EXPECT_GE(math->height(), int(drawn.height()));
    const QImage image = render(view, name);
    EXPECT_EQ(image.height(), view.cardHeight());
    EXPECT_GE(view.cardHeight(), 2 * HUDView::padding + math->height());
    EXPECT_GT(inkPixels(image), 300);
}

} // namespace

// A formula far wider than the card keeps its picture: shrunk as far as it stays readable, then
// broken into lines after its operators, the card as tall as those lines.
TEST(HUDView, aFormulaFarWiderThanTheCardShowsItsPictureInLines)
{
    // Static and not deleted, so what warmUp ties to it lasts for the whole run and not just for
    // this test.
    static QObject *const application = new QObject;
    MathView::warmUp(application);
    int reported = -1;
    HUDView view([&](int height) { reported = height; }, nullptr, [] { return true; });
    view.show();
    view.setState(equationResult(fractions(25)));
    expectPictureInCard(view, QStringLiteral("fractions-25"));
    const auto *math = view.findChild<MathView *>();
    EXPECT_TRUE(math->isWrapped());
    // At least three lines of fractions at 30 pixels each. A sum merely shrunk to one line would
    // stay well below 90.
    EXPECT_GE(math->drawnSize().height(), 3 * 30);
    // The callback's last report must be the height with the picture in it, not the one from
    // before it was drawn.
    EXPECT_EQ(reported, view.cardHeight());
}

// The first formula after start, while the renderer is still starting (as when the user
// dictates at once): the card ends with the picture, never the readable text, and its height
// follows.
TEST(HUDView, theFirstFormulaAfterStartShowsItsPicture)
{
    static QObject *const application = new QObject;
    MathView::warmUp(application);
    int reported = -1;
    HUDView view([&](int height) { reported = height; }, nullptr, [] { return true; });
    view.show();
    // Nothing waits for the renderer between warmUp and this call, which lets the formula arrive
    // while it is still starting.
    view.setState(equationResult(QStringLiteral("\\int_0^1 x^2 \\, dx = \\frac{1}{3}")));
    expectPictureInCard(view, QStringLiteral("first-formula"));
    // This formula is short enough for one line, so needing a break here would mean the width was
    // measured wrongly.
    EXPECT_FALSE(view.findChild<MathView *>()->isWrapped());
    EXPECT_EQ(reported, view.cardHeight());
}
