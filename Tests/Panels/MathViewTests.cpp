#include "Panels/MathView.h"
#include "Platform/KaTeXWebPage.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

constexpr int pageWaitMs = 30000;

// A shown window holding one math view, 428 pixels wide like the card's rows.
struct Host
{
    explicit Host(MathView::PageLoader load = {}) : view(new MathView(&window, std::move(load)))
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        layout->addStretch();
        window.resize(428, 200);
        window.show();
    }

    QVariant evaluate(const QString &script)
    {
        QVariant result;
        bool done = false;
        view->webView()->page()->runJavaScript(script, [&](const QVariant &value) {
            result = value;
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, pageWaitMs));
        return result;
    }

    QWidget window;
    MathView *view;
};

TEST(MathView, rendersAFormulaAndTakesTheReportedHeight)
{
    Host host;
    host.view->setContent(QStringLiteral("\\frac{a+b}{c^2} = \\sum_{i=1}^{n} x_i"), true, false);
    // Its place stays empty until the typeset form is there: no plain text to swap out.
    EXPECT_FALSE(host.view->fallbackVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.view->isDrawn(); }, pageWaitMs));
    EXPECT_GT(host.view->reportedHeight(), MathView::displayMinimum);
    EXPECT_EQ(host.view->height(), host.view->viewHeight());
    EXPECT_EQ(host.view->viewHeight(), host.view->reportedHeight());
    EXPECT_FALSE(host.view->fallbackVisible());
    EXPECT_EQ(host.view->renders(), 1);
    EXPECT_TRUE(
        host.evaluate(QStringLiteral("document.querySelector('#out .katex-display') !== null"))
            .toBool());
    // For the picture: KaTeX's fonts arrive after the first drawing.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return host.evaluate(QStringLiteral("document.fonts.status")) == "loaded"; },
        pageWaitMs));
    QTest::qWait(300);
    host.window.grab().save(QStringLiteral("/tmp/parlo-math-display.png"));
}

TEST(MathView, changesBeforeTheLoadRenderOnceWithTheLastContent)
{
    Host host;
    host.view->setContent(QStringLiteral("a"), false, false);
    host.view->setContent(QStringLiteral("b^2"), false, false);
    ASSERT_FALSE(host.view->isLoaded());
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.view->isDrawn(); }, pageWaitMs));
    EXPECT_EQ(host.view->renders(), 1);
    EXPECT_EQ(host.evaluate(QStringLiteral("document.querySelector('#out .katex-mathml annotation')"
                                           ".textContent"))
                  .toString(),
              "b^2");
    // A small inline formula keeps the inline minimum.
    EXPECT_EQ(host.view->height(), std::max(MathView::inlineMinimum, host.view->reportedHeight()));

    // The same content again: nothing to draw.
    host.view->setContent(QStringLiteral("b^2"), false, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.view->renderPending(); }, pageWaitMs));
    EXPECT_EQ(host.view->renders(), 1);
    // A new one is drawn after the pause.
    host.view->setContent(QStringLiteral("c"), false, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.view->renders() == 2; }, pageWaitMs));
}

TEST(MathView, outsideTextNeverBecomesMarkupOrScript)
{
    Host host;
    // Prose goes in as text; a formula that tries to end the call stays a formula.
    host.view->setContent(
        QStringLiteral("<img src=x onerror=\"document.title='hit'\"> and $x$ \"); document.title "
                       "= 'hit'; (\""),
        false, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.view->isDrawn(); }, pageWaitMs));
    EXPECT_TRUE(
        host.evaluate(QStringLiteral("document.querySelector('#out img') === null")).toBool());
    EXPECT_TRUE(host.evaluate(QStringLiteral("document.getElementById('out').textContent"))
                    .toString()
                    .contains(QStringLiteral("<img src=x")));
    EXPECT_NE(host.evaluate(QStringLiteral("document.title")).toString(), "hit");

    // KaTeX does not trust links or raw HTML.
    const int before = host.view->renders();
    host.view->setContent(QStringLiteral("\\href{javascript:alert(1)}{x} \\htmlId{y}{z}"), false,
                          false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.view->renders() > before; }, pageWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return host.evaluate(QStringLiteral("document.getElementById('out').childElementCount"))
                   .toInt()
            > 0;
    }));
    EXPECT_TRUE(host.evaluate(QStringLiteral("document.querySelector('#out a, #out #y') === null"))
                    .toBool());
}

TEST(MathView, theReadableTextStaysWhenThePageCannotLoad)
{
    Host host([](const QString &html, QWebEnginePage *page) {
        EXPECT_EQ(KaTeXWebPage::load(html, page, QStringLiteral("/nonexistent/parlo/katex")),
                  std::nullopt);
    });
    host.view->setContent(QStringLiteral("x^2 + \\frac{1}{2}"), false, false);
    // After a while without a drawing, the readable text takes the place.
    EXPECT_TRUE(QTest::qWaitFor([&] { return host.view->fallbackVisible(); }, pageWaitMs));
    host.window.grab().save(QStringLiteral("/tmp/parlo-math-fallback.png"));
    EXPECT_EQ(host.view->fallbackText(), QStringLiteral("x\u00B2 + \u00BD"));
    EXPECT_FALSE(host.view->isLoaded());
    EXPECT_EQ(host.view->renders(), 0);
    EXPECT_EQ(host.view->height(), MathView::inlineMinimum);
    host.view->setContent(QStringLiteral("y"), true, false);
    EXPECT_EQ(host.view->height(), MathView::displayMinimum);
}

TEST(MathView, fallbackReadsAFormulaAsOneInlineFormulaAndProseAsItStands)
{
    EXPECT_EQ(MathView::readable(QStringLiteral("x^2"), false), QStringLiteral("x\u00B2"));
    EXPECT_EQ(MathView::readable(QStringLiteral("Let $x^2$ be"), true),
              QStringLiteral("Let x\u00B2 be"));
    EXPECT_EQ(MathView::readable(QStringLiteral("costs 5 dollars"), true), "costs 5 dollars");
}

TEST(MathView, renderScriptPassesTheLatexAsAJsonString)
{
    EXPECT_EQ(MathView::renderScript(QStringLiteral("a\"b</script>\\c"), true, false),
              QStringLiteral("render([\"a\\\"b<\\/script>\\\\c\"][0], true, false)"));
    EXPECT_EQ(MathView::renderScript(QString(), false, true), "render([\"\"][0], false, true)");
}

TEST(MathRenderedHandler, onlyNumbersAreHeights)
{
    MathRenderedHandler handler;
    std::vector<double> heights;
    QObject::connect(&handler, &MathRenderedHandler::heightPosted,
                     [&](double h) { heights.push_back(h); });
    handler.postMessage(QJsonValue(30.2));
    handler.postMessage(QJsonValue(QStringLiteral("30")));
    handler.postMessage(QJsonValue());
    EXPECT_EQ(heights, std::vector<double> {30.2});
}

} // namespace
