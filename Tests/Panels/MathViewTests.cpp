#include "Panels/MathView.h"
#include "Platform/MathImageClient.h"
#include "Validation/KaTeXReading.h"

#include "Support/Async.h"
#include "Support/Deadline.h"
#include "Support/TestHome.h"
#include "Support/WidgetRendering.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPromise>
#include <QSemaphore>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

constexpr int pageWaitMs = 60000;

// Settled on its last look: a picture, or the text for good. The text that stands in while a
// slow render is tried again (on a busy machine) is not the end.
bool settledForGood(const MathView *view)
{
    return view->isSettled() && !view->isStandingIn();
}

// A shown window holding one math view, 428 pixels wide like the card's rows.
struct Host
{
    explicit Host(MathView::Renderer render = {}) : view(new MathView(&window, std::move(render)))
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        layout->addStretch();
        window.resize(428, 200);
        window.show();
    }

    // Pixels of the view's picture clearly darker than the white card.
    int inkPixels()
    {
        const QImage image = view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        return int(WidgetRendering::countPixels(
            image, [](const QColor &c) { return c.alpha() > 128 && c.lightness() < 128; }));
    }

    QWidget window;
    MathView *view;
};

// Starts the shared renderer as the application does at start, and waits until it is warm: a
// process's first page waits for the web engine to start, longer than a view waits for its
// picture.
void warmRenderer()
{
    // Owned as the application's model owns it: for the whole run.
    static QObject *const application = new QObject;
    MathView::warmUp(application);
    ASSERT_TRUE(QTest::qWaitFor([] { return !MathImageClient::shared().isBusy(); }, pageWaitMs));
}

// A renderer whose pictures the test hands out: each call waits for `finish` or `fail`.
struct HeldRenderer
{
    struct Call
    {
        QString latex;
        bool displayMode;
        bool isProse;
        double width;
        std::shared_ptr<QPromise<MathImageRenderer::Image>> answer;
    };

    MathView::Renderer renderer()
    {
        return [this](QString latex, bool displayMode, bool isProse, double width, double,
                      CancelToken cancel) -> QCoro::Task<MathImageRenderer::Image> {
            auto answer = std::make_shared<QPromise<MathImageRenderer::Image>>();
            answer->start();
            calls.push_back({latex, displayMode, isProse, width, answer});
            co_return co_await Async::wait(answer->future(), cancel);
        };
    }

    // A 100 × 30 point picture, dark ink on nothing.
    static MathImageRenderer::Image picture()
    {
        QImage image(200, 60, QImage::Format_ARGB32);
        image.fill(QColor(11, 27, 59));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return {png, QSizeF(100, 30)};
    }
    static void finish(const Call &call)
    {
        call.answer->addResult(picture());
        call.answer->finish();
    }

    std::vector<Call> calls;
};

} // namespace

TEST(MathView, drawsAFormulaAsAPictureOnceItIsTypeset)
{
    warmRenderer();
    Host host;
    int settled = 0;
    QObject::connect(host.view, &MathView::settled, [&] { ++settled; });
    host.view->setContent(QStringLiteral("\\frac{a+b}{c^2} = \\sum_{i=1}^{n} x_i"), true, false);
    // Its place stays empty until the typeset form is there: no plain text to swap out.
    EXPECT_FALSE(host.view->fallbackVisible());
    EXPECT_FALSE(host.view->isSettled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return settledForGood(host.view); }, pageWaitMs));
    ASSERT_TRUE(host.view->isDrawn());
    EXPECT_EQ(settled, 1);
    EXPECT_FALSE(host.view->fallbackVisible());
    EXPECT_GT(host.view->reportedHeight(), MathView::displayMinimum);
    EXPECT_EQ(host.view->height(), host.view->viewHeight());
    EXPECT_EQ(host.view->renders(), 1);
    // The picture is painted like any widget: a grab (a snapshot) shows the formula.
    EXPECT_GT(host.inkPixels(), 300);
    host.window.grab().save(TestHome::picturePath(QStringLiteral("parlo-math-display.png")));

    // The readable text is there for screen readers, read away from the main thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.view->fallbackText().isEmpty(); }, pageWaitMs));
    EXPECT_TRUE(host.view->fallbackText().contains(QStringLiteral("\u2211")));
}

// "S = 1/1 + 1/2 + … + 1/n" as the card's equation shows it.
QString fractions(int count)
{
    QStringList terms;
    for (int i = 1; i <= count; ++i)
        terms << QStringLiteral("\\frac{1}{%1}").arg(i);
    return QStringLiteral("S = ") + terms.join(QStringLiteral(" + "));
}

// A formula wider than the view shrinks to fit down to the least readable size; one wider still
// wraps after a relation or an operator at full size. Either way the picture shows whole, inside
// the view, never the readable text.
TEST(MathView, aWideFormulaShrinksThenWrapsAndKeepsItsPicture)
{
    warmRenderer();
    const int singleLine = [] {
        Host host;
        host.view->setContent(fractions(1), true, false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return settledForGood(host.view); }, pageWaitMs));
        return host.view->reportedHeight();
    }();
    for (const auto &c : {std::pair {3, false}, std::pair {11, false}, std::pair {25, true}}) {
        const auto &[count, wraps] = c;
        SCOPED_TRACE(count);
        Host host;
        host.view->setContent(fractions(count), true, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return settledForGood(host.view); }, pageWaitMs));
        ASSERT_TRUE(host.view->isDrawn());
        EXPECT_FALSE(host.view->fallbackVisible());
        const QSizeF drawn = host.view->drawnSize();
        EXPECT_LE(drawn.width(), host.view->width());
        EXPECT_LE(host.view->reportedHeight(), host.view->height());
        EXPECT_GE(host.view->drawnScale(), MathView::smallestScale);
        if (wraps) {
            EXPECT_GE(host.view->reportedHeight(), 2 * singleLine - 8);
        } else {
            EXPECT_LE(host.view->reportedHeight(), singleLine + 4);
        }
        EXPECT_GT(host.inkPixels(), 300);
        host.window.grab().save(
            TestHome::picturePath(QStringLiteral("parlo-math-fractions-%1.png").arg(count)));
    }
}

TEST(MathView, proseWrapsAtTheViewsWidth)
{
    warmRenderer();
    Host host;
    host.view->setContent(QStringLiteral("The derivative of $x^2$ is $2x$, and the integral of "
                                         "$2x$ over the interval from zero to one is one, which "
                                         "the tangent line at one shows as well."),
                          false, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settledForGood(host.view); }, pageWaitMs));
    ASSERT_TRUE(host.view->isDrawn());
    EXPECT_LE(host.view->picture().width() / 2, 428 + 4);
    // Wrapped onto several lines, not one long line shrunk.
    EXPECT_GT(host.view->reportedHeight(), 2 * MathView::inlineMinimum);
    EXPECT_GT(host.inkPixels(), 300);
    host.window.grab().save(TestHome::picturePath(QStringLiteral("parlo-math-prose.png")));
}

TEST(MathView, quickChangesDrawOnceWithTheLastContentAndTheSameContentNotAgain)
{
    HeldRenderer held;
    Host host(held.renderer());
    host.view->setContent(QStringLiteral("a"), false, false);
    host.view->setContent(QStringLiteral("b^2"), false, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !held.calls.empty(); }, pageWaitMs));
    // One render made and none waiting to start: no second call can come.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(host.view->renderPending());
    EXPECT_EQ(host.view->renders(), 1);
    ASSERT_EQ(held.calls.size(), 1u);
    EXPECT_EQ(held.calls[0].latex, "b^2");
    HeldRenderer::finish(held.calls[0]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.view->isDrawn(); }, pageWaitMs));
    // 30 points of picture: ceil(30) + 2.
    EXPECT_EQ(host.view->reportedHeight(), 32);

    host.view->setContent(QStringLiteral("b^2"), false, false);
    EXPECT_FALSE(host.view->renderPending());
    EXPECT_EQ(held.calls.size(), 1u);

    // A new content: the earlier picture stays until the new one is there.
    host.view->setContent(QStringLiteral("c"), false, false);
    EXPECT_FALSE(host.view->isDrawn());
    EXPECT_EQ(host.view->height(), 32);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.calls.size() == 2; }, pageWaitMs));
    HeldRenderer::finish(held.calls[1]);
    EXPECT_TRUE(QTest::qWaitFor([&] { return host.view->isDrawn(); }, pageWaitMs));
}

// The readable form stands in when the picture is late (the renderer still starting), whole,
// and the picture replaces it when it comes.
TEST(MathView, aLatePictureReplacesTheTextStandingIn)
{
    HeldRenderer held;
    Host host(held.renderer());
    int settled = 0;
    QObject::connect(host.view, &MathView::settled, [&] { ++settled; });
    host.view->setContent(QStringLiteral("x^2 + \\frac{1}{2}"), false, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.view->fallbackVisible(); }, pageWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.view->isSettled(); }, pageWaitMs));
    EXPECT_TRUE(host.view->isStandingIn());
    EXPECT_EQ(host.view->fallbackText(), QStringLiteral("x\u00B2 + \u00BD"));
    host.window.grab().save(TestHome::picturePath(QStringLiteral("parlo-math-standing-in.png")));
    ASSERT_EQ(held.calls.size(), 1u);
    HeldRenderer::finish(held.calls[0]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.view->isDrawn(); }, pageWaitMs));
    EXPECT_FALSE(host.view->fallbackVisible());
    EXPECT_FALSE(host.view->isStandingIn());
    EXPECT_EQ(host.view->reportedHeight(), 32);
    EXPECT_EQ(host.view->height(), 32);
    EXPECT_EQ(settled, 2);
}

// A render that ran out of time (the renderer was still starting) or whose renderer process
// ended under it is tried again while the readable text stands in; the picture then replaces
// it. A lost renderer does not use up the try its successor's start may need; failing every
// time, the text stays.
TEST(MathView, aRenderOutOfTimeOrLostWithItsRendererIsTriedAgainWithTheTextStandingIn)
{
    const std::function<void()> missed = [] { throw Deadline::Missed(); };
    const std::function<void()> lost = [] {
        throw MathImageRenderer::RenderError::rendererLost(
            QStringLiteral("parlo-formulas stopped"));
    };
    const struct
    {
        const char *name;
        std::vector<std::function<void()>> failures; // the first calls' failures, in turn
        bool failForEver;
        int calls;
    } cases[] = {
        {"out of time once", {missed}, false, 2},
        {"out of time every time", {missed}, true, MathView::renderTries},
        {"renderer lost once", {lost}, false, 2},
        {"renderer lost every time", {lost}, true, 2},
        {"renderer lost, then its successor out of time", {lost, missed}, false, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        Host host([&](QString, bool, bool, double, double,
                      CancelToken) -> QCoro::Task<MathImageRenderer::Image> {
            const size_t call = size_t(calls++);
            if (call < c.failures.size())
                c.failures[call]();
            else if (c.failForEver)
                c.failures.back()();
            co_return HeldRenderer::picture();
        });
        host.view->setContent(QStringLiteral("x^2"), false, false);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return host.view->isSettled() && !host.view->isStandingIn(); }, pageWaitMs));
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(host.view->isDrawn(), !c.failForEver);
        EXPECT_EQ(host.view->fallbackVisible(), c.failForEver);
    }
}

TEST(MathView, whatCannotBeTypesetShowsAsReadableText)
{
    const struct
    {
        const char *name;
        QString latex;
        bool renders;
    } cases[] = {
        // KaTeX refuses it: the renderer fails.
        {"refused", QStringLiteral("\\frac{1}{"), true},
        // Never sent to the page at all.
        {"a macro definition", QStringLiteral("\\def\\a{x}\\a"), false},
        {"too long", QString(MathView::maximumLength + 1, u'x'), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        Host host([&](QString, bool, bool, double, double,
                      CancelToken) -> QCoro::Task<MathImageRenderer::Image> {
            ++calls;
            throw MathImageRenderer::RenderError::renderFailed(QStringLiteral("empty layout"));
            co_return MathImageRenderer::Image {};
        });
        host.view->setContent(c.latex, false, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return host.view->isSettled(); }, pageWaitMs));
        EXPECT_TRUE(host.view->fallbackVisible());
        EXPECT_EQ(calls, c.renders ? 1 : 0);
    }
}

TEST(MathView, fallbackReadsAFormulaAsOneInlineFormulaAndProseAsItStands)
{
    EXPECT_EQ(MathView::readable(QStringLiteral("x^2"), false), QStringLiteral("x\u00B2"));
    EXPECT_EQ(MathView::readable(QStringLiteral("Let $x^2$ be"), true),
              QStringLiteral("Let x\u00B2 be"));
    EXPECT_EQ(MathView::readable(QStringLiteral("costs 5 dollars"), true), "costs 5 dollars");
}

// KaTeX reads a heavy formula on its own worker: the main loop turns meanwhile.
TEST(MathView, aHeavyFormulaLeavesTheMainLoopTurning)
{
    QString heavy;
    for (int i = 0; i < 1400; ++i)
        heavy += QStringLiteral("\\left(");
    heavy += u'x';
    for (int i = 0; i < 1400; ++i)
        heavy += QStringLiteral("\\right)");

    // The worker is held busy first, so the reading is certain to be still under way.
    QSemaphore release;
    const auto hold = [&release] { release.acquire(); };
    Async::detach([hold]() -> QCoro::Task<> { co_await KaTeXReading::run(hold); });

    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(5);
    HeldRenderer held;
    Host host(held.renderer());
    host.view->setContent(heavy, false, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, pageWaitMs));
    EXPECT_TRUE(host.view->fallbackText().isEmpty());
    release.release();
    // Once read, the readable text is there; the loop went on turning all along.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.view->fallbackText().isEmpty(); }, pageWaitMs));
    const int before = ticks;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks > before; }, pageWaitMs));
}
