/*
 * Runs a MathImageRenderer against real web pages and checks the images, sizes, errors and page
 * counts that come back. The helpers turn a coroutine's result into plain data: one stores the
 * image or the exception, one blocks until it is there, one turns an error into a test failure,
 * and one picks a typed error out. Page counts come from a static counter, so a page left over
 * from an earlier renderer would show in them, and deferred deletions have to run before zero can
 * be expected.
 */
#include "Platform/KaTeXWebPage.h"
#include "Platform/MathImageRenderer.h"
#include "Support/HeavyFormula.h"
#include "Support/Logging.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QThread>
#include <QWebEnginePage>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace {

using Image = MathImageRenderer::Image;
using RenderError = MathImageRenderer::RenderError;

// Result of one render as data: the image is set on success and the error on failure, so a test
// can look at either without a try block of its own.
struct Outcome
{
    std::optional<Image> image;
    std::exception_ptr error;
};

// The LaTeX is taken by value because the coroutine frame outlives the call: a reference to a
// caller's temporary would dangle after the first suspension. The renderer is a reference and has
// to outlive the task. A QCoro task starts at once, so the render is already under way when this
// returns.
QCoro::Task<Outcome> renderCapturing(MathImageRenderer &renderer, QString latex, bool display,
                                     double fontSize, double scale, CancelToken cancel = {})
{
    Outcome outcome;
    try {
        // (Kept out of the braced initialiser: GCC 12 mishandles co_await inside one.)
        Image image = co_await renderer.render(latex, display, fontSize, scale, cancel);
        outcome.image = std::move(image);
    } catch (...) {
        // Keeps the exception alive after the handler has ended, so that it can be rethrown later
        // and matched by type.
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// Blocks in a nested event loop until the task ends; the page's signals need that loop to arrive.
Outcome render(MathImageRenderer &renderer, const QString &latex, bool display = false,
               double fontSize = 15, double scale = 2)
{
    return QCoro::waitFor(renderCapturing(renderer, latex, display, fontSize, scale));
}

// For renders that should succeed. An error is recorded as a test failure but does not stop the
// test: the caller gets an empty Image, which is why callers check that the PNG is not empty
// before they use it.
Image renderImage(MathImageRenderer &renderer, const QString &latex, bool display = false,
                  double fontSize = 15, double scale = 2)
{
    Outcome outcome = render(renderer, latex, display, fontSize, scale);
    if (outcome.error) {
        try {
            std::rethrow_exception(outcome.error);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "render failed: " << e.what();
        }
        return {};
    }
    return *outcome.image;
}

// Rethrows the stored exception so that the catch clause does the type match. A success and an
// exception of another type both give nullopt, so a true result proves that the render failed and
// failed with E.
template<typename E> std::optional<E> failureOf(const Outcome &outcome)
{
    if (!outcome.error)
        return std::nullopt;
    try {
        std::rethrow_exception(outcome.error);
    } catch (const E &e) {
        return e;
    } catch (...) { }
    return std::nullopt;
}

int pageCount()
{
    return MathImageRenderer::livePages();
}

// The columns and rows that hold ink (alpha above half).
QRect inkBounds(const QImage &image)
{
    // Starts as a null rectangle, and uniting a null rectangle with another gives the other, so
    // the first ink pixel sets the bounds. Ink at (12, 8) and (30, 20) gives left 12, top 8, right
    // 30 and bottom 20. Without ink the result stays empty.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

} // namespace

TEST(MathImageRendererTest, RendersInlineFormulaAtTheScale)
{
    MathImageRenderer renderer;
    const Image image = renderImage(renderer, "x^2");
    ASSERT_FALSE(image.png.isEmpty());
    // Equal to its own ceiling means a whole number of points, so that doubling it below gives an
    // exact pixel size: 30 x 20 points must come as 60 x 40 pixels.
    EXPECT_EQ(image.size.width(), std::ceil(image.size.width()));
    EXPECT_EQ(image.size.height(), std::ceil(image.size.height()));
    EXPECT_GT(image.size.width(), 20); // the formula and 6 px of padding on each side
    EXPECT_LT(image.size.width(), 60);
    EXPECT_GT(image.size.height(), 15);
    EXPECT_LT(image.size.height(), 60);

    const QImage png = QImage::fromData(image.png, "PNG");
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), (image.size * 2).toSize());
    EXPECT_TRUE(png.hasAlphaChannel());
    EXPECT_EQ(qAlpha(png.pixel(0, 0)), 0);
    // Ink sits inside the padding (6 x 4 px, 12 x 8 pixels at scale 2): the snapshot is
    // neither shifted nor cut off nor shrunk.
    const QRect ink = inkBounds(png);
    ASSERT_FALSE(ink.isEmpty());
    // The padding puts the ink near column 12; the range leaves a few pixels for the glyph's own
    // side bearing and for soft edges.
    EXPECT_GE(ink.left(), 9);
    EXPECT_LE(ink.left(), 16);
    // QRect's right() is the last column inside, hence the extra 1: in an image 100 pixels wide
    // with its last ink at column 87, 12 empty columns remain.
    EXPECT_GE(png.width() - 1 - ink.right(), 9);
    EXPECT_GE(ink.top(), 5);
    EXPECT_GE(png.height() - 1 - ink.bottom(), 5);
    // A formula drawn too small at the left edge would pass the margin checks above, as its right
    // margin would merely be large; this catches it.
    EXPECT_GT(ink.width(), png.width() / 2);

    EXPECT_FALSE(renderer.isLoadPending());
}

TEST(MathImageRendererTest, KeepsOnePageAndRetypesetsInItLikeAFreshPage)
{
    Image fresh;
    {
        MathImageRenderer renderer;
        fresh = renderImage(renderer, "x^2");
        EXPECT_EQ(pageCount(), 1);
    }
    // Runs pending deleteLater() requests now, so that the count of zero below is taken after
    // them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(pageCount(), 0);

    MathImageRenderer renderer;
    // A large display formula at another scale and then a failing one go first. If their font
    // size, mode, scale or error state stayed behind in the page, the x^2 after them would differ
    // from the fresh one.
    renderImage(renderer, "\\sum_{i=1}^{n} \\frac{1}{i^2}", true, 30, 1);
    EXPECT_TRUE(failureOf<RenderError>(render(renderer, "\\frac{")));
    const Image warm = renderImage(renderer, "x^2");
    EXPECT_EQ(warm.size, fresh.size);
    // Compares decoded pixels, so the test does not depend on how the PNG bytes were compressed.
    EXPECT_EQ(QImage::fromData(warm.png), QImage::fromData(fresh.png));
    EXPECT_EQ(pageCount(), 1);
}

// Nothing of the renderer is a window: none to map, activate, draw or offer to screen readers.
TEST(MathImageRendererTest, RendersWithoutAnyWindow)
{
    const QWidgetList before = QApplication::topLevelWidgets();
    // Windows are counted apart from widgets because a QWindow can exist without any widget.
    const qsizetype windowsBefore = QGuiApplication::topLevelWindows().size();
    MathImageRenderer renderer;
    const Image image = renderImage(renderer, "\\frac{a}{b}", true, 15, 2);
    EXPECT_FALSE(image.png.isEmpty());
    EXPECT_EQ(QApplication::topLevelWidgets(), before);
    EXPECT_EQ(QGuiApplication::topLevelWindows().size(), windowsBefore);
}

TEST(MathImageRendererTest, OverlappingRendersBothFinish)
{
    MathImageRenderer renderer;
    // Both tasks are started before either is waited for, so the renders really overlap. Their
    // formula, mode, font size and scale differ, so a result handed to the wrong caller would fail
    // the size checks.
    QCoro::Task<Outcome> first = renderCapturing(renderer, "x^2", false, 15, 2);
    QCoro::Task<Outcome> second = renderCapturing(renderer, "\\frac{a}{b}", true, 30, 1);
    const Outcome a = QCoro::waitFor(std::move(first));
    const Outcome b = QCoro::waitFor(std::move(second));
    ASSERT_TRUE(a.image && b.image);
    EXPECT_EQ(QImage::fromData(a.image->png).size(), (a.image->size * 2).toSize());
    EXPECT_EQ(QImage::fromData(b.image->png).size(), b.image->size.toSize());
    EXPECT_GT(b.image->size.height(), a.image->size.height());
    EXPECT_EQ(pageCount(), 1); // the second waited for the first's page
}

TEST(MathImageRendererTest, ImageSizeFollowsScaleFontAndMode)
{
    MathImageRenderer renderer;
    const Image small = renderImage(renderer, "\\frac{a}{b}", false, 15, 1);
    const Image large = renderImage(renderer, "\\frac{a}{b}", true, 30, 1.5);
    ASSERT_FALSE(small.png.isEmpty());
    ASSERT_FALSE(large.png.isEmpty());
    EXPECT_EQ(QImage::fromData(small.png).size(), small.size.toSize());
    // Pixel sizes are rounded down where the scale gives a fraction: 45 points at scale 1.5 make
    // 67.5 and are expected as 67 pixels.
    EXPECT_EQ(QImage::fromData(large.png).size(),
              QSize(int(large.size.width() * 1.5), int(large.size.height() * 1.5)));
    // Sizes are in points and leave the scale out, so this growth has to come from the doubled
    // font size and display mode.
    EXPECT_GT(large.size.height(), small.size.height() * 1.5);
}

// The picture and the clipboard's PNG come made, so the main thread never decodes or scales.
TEST(MathImageRendererTest, ThePictureAndThePointSizedPngComeWithTheImage)
{
    MathImageRenderer renderer;
    const Image image = renderImage(renderer, "\\frac{a}{b}", true, 15, 2);
    ASSERT_TRUE(image.picture);
    // A decoded PNG may have another pixel format than the ready picture; converting first makes
    // the comparison one of colours.
    EXPECT_EQ(*image.picture, QImage::fromData(image.png).convertToFormat(image.picture->format()));
    EXPECT_EQ(QImage::fromData(image.pointSizedPng).size(), image.size.toSize());
    const auto item = MathImageRenderer::pasteboardItem(image, QStringLiteral("\\frac{a}{b}"));
    // Equal bytes, not just an equal picture: the item passes on the PNG that came with the image
    // instead of encoding another.
    EXPECT_EQ(item->data(QStringLiteral("image/png")), image.pointSizedPng);
}

TEST(MathImageRendererTest, LongFormulaStaysOnOneLine)
{
    MathImageRenderer renderer;
    const Image line = renderImage(renderer, "a+b");
    QString longer = "a";
    // Forty rounds give 41 letters and 40 plus signs, 81 symbols against the 3 of the short line.
    // The padding does not grow with them, so the test asks for 10 times the width and not for 27.
    for (int i = 0; i < 40; ++i)
        longer += "+a";
    const Image wide = renderImage(renderer, longer);
    EXPECT_EQ(wide.size.height(), line.size.height());
    EXPECT_GT(wide.size.width(), 10 * line.size.width());
    EXPECT_EQ(QImage::fromData(wide.png).size(), (wide.size * 2).toSize());
}

TEST(MathImageRendererTest, LatexThatKaTeXRejectsGivesEmptyLayout)
{
    MathImageRenderer renderer;
    // The brace is left open, so KaTeX cannot parse it. The failure reaches the caller as a
    // RenderError and not as an image of nothing.
    const std::optional<RenderError> error = failureOf<RenderError>(render(renderer, "\\frac{"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), RenderError::Kind::renderFailed);
    EXPECT_EQ(error->description(), "Could not render the formula: empty layout");
}

TEST(MathImageRendererTest, AMacroDefinitionIsRefusedBeforeAnyPage)
{
    MathImageRenderer renderer;
    const int pagesBefore = pageCount();
    // About 8,600 characters that would grow to over two million: the first macro holds 4000 x 2 =
    // 8000 characters and the second calls it 280 times, which makes 2,240,000.
    const QString bomb = QStringLiteral("\\def\\b{") + QStringLiteral("x+").repeated(4000)
        + QStringLiteral("}\\def\\c{") + QStringLiteral("\\b").repeated(280)
        + QStringLiteral("}\\c");
    const std::optional<RenderError> error = failureOf<RenderError>(render(renderer, bomb));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), RenderError::Kind::renderFailed);
    EXPECT_EQ(error->description(),
              "Could not render the formula: the LaTeX defines a macro "
              "with \\def, which is not supported");
    EXPECT_EQ(pageCount(), pagesBefore);
}

TEST(MathImageRendererTest, MissingResourcesFailBeforeAnyPage)
{
    // Starts at a value that no count can have, so the check for 0 below also fails if the folder
    // was never asked for.
    int pagesWhenAsked = -1;
    MathImageRenderer renderer([&]() -> std::optional<QString> {
        pagesWhenAsked = pageCount();
        return std::nullopt;
    });
    const std::optional<RenderError> error = failureOf<RenderError>(render(renderer, "x"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), RenderError::Kind::resourcesMissing);
    EXPECT_EQ(error->description(), "KaTeX resources are missing from the app bundle.");
    EXPECT_EQ(pagesWhenAsked, 0);
    EXPECT_EQ(pageCount(), 0);
}

// Copying KaTeX out of the resources is file work (a sync per file): never on the main thread,
// and asked once while it succeeds.
TEST(MathImageRendererTest, TheKaTeXCopyIsMadeAwayFromTheMainThread)
{
    std::vector<QThread *> askedOn;
    MathImageRenderer renderer([&askedOn]() -> std::optional<QString> {
        askedOn.push_back(QThread::currentThread());
        // Hands back the real folder, so the renders go through and the second one shows whether
        // the answer is kept.
        return KaTeXWebPage::folder();
    });
    renderImage(renderer, "x^2");
    renderImage(renderer, "y^2");
    // Stops the test here if the list is empty, because front() on an empty vector is undefined.
    ASSERT_EQ(askedOn.size(), 1u);
    EXPECT_NE(askedOn.front(), QCoreApplication::instance()->thread());
}

// A render cancelled while the page loads ends at once; the load is the page's own and goes on
// for the next render, which needs no new page.
TEST(MathImageRendererTest, CancellingWhileThePageLoadsLeavesTheLoadToTheNextRender)
{
    MathImageRenderer renderer;
    CancelSource source;
    QCoro::Task<Outcome> pending = renderCapturing(renderer, "x^2", false, 15, 2, source.token());
    // The task has run up to its first suspension inside the call above, so the load is already
    // pending before the event loop has turned once.
    EXPECT_TRUE(renderer.isLoadPending());
    source.cancel();
    const Outcome outcome = QCoro::waitFor(std::move(pending));
    EXPECT_TRUE(failureOf<Cancelled>(outcome));

    // Already cancelled: nothing starts.
    CancelSource cancelled;
    cancelled.cancel();
    EXPECT_TRUE(failureOf<Cancelled>(
        QCoro::waitFor(renderCapturing(renderer, "x", false, 15, 2, cancelled.token()))));

    EXPECT_FALSE(renderImage(renderer, "y").png.isEmpty());
    EXPECT_FALSE(renderer.isLoadPending());
    // The load begun for the cancelled render has served this one; a fresh page for it would have
    // made the count 2.
    EXPECT_LE(renderer.pagesMade(), 1);
    EXPECT_EQ(pageCount(), 1);
}

// A render past the time limit fails at once with that reason; the page stays for the next
// render, so that a busy machine does not pay for a new web process at every render. A page
// that the limit ends renders on again and again is given up for a new one.
TEST(MathImageRendererTest, ARenderPastItsTimeLimitFailsWithThatReasonAndLeavesThePage)
{
    MathImageRenderer renderer;
    // Loads the page beforehand, so that the overruns below happen on a page already in use and
    // the count starts from a known 1.
    renderImage(renderer, "x^2");
    ASSERT_EQ(renderer.pagesMade(), 1);
    const auto overrun = [&renderer] {
        renderer.setTimeLimit(0.001);
        const std::optional<RenderError> failure
            = failureOf<RenderError>(render(renderer, HeavyFormula::matrix(), true));
        // Lifts the millisecond limit again, as the renders between the overruns have to succeed.
        renderer.setTimeLimit(0);
        EXPECT_FALSE(renderer.isBusy());
        // The placeholder text makes a render that did not fail show up as a readable mismatch.
        return failure ? failure->reason() : QStringLiteral("no failure");
    };
    EXPECT_EQ(overrun(), QStringLiteral("the render took longer than 0.001 s"));
    // This success also parts the first overrun from the loop below, which therefore has to supply
    // the full number in a row by itself.
    EXPECT_FALSE(renderImage(renderer, "y^2").png.isEmpty());
    EXPECT_EQ(renderer.pagesMade(), 1);

    // The limit ended renders on it that many times in a row: the page is taken for stuck.
    for (int overruns = 0; overruns < MathImageRenderer::overrunsBeforeNewPage; ++overruns)
        EXPECT_EQ(overrun(), QStringLiteral("the render took longer than 0.001 s"));
    EXPECT_FALSE(renderImage(renderer, "z^2").png.isEmpty());
    // One number counts pages made over the renderer's life, the other those alive now: 2 and 1
    // together mean that the stuck page is gone.
    EXPECT_EQ(renderer.pagesMade(), 2);
    EXPECT_EQ(pageCount(), 1);
}

// The page made ready ahead holds the renders that come meanwhile; one cancelled then stops
// waiting at once, and the next is drawn on that same page.
TEST(MathImageRendererTest, AWarmUpMakesThePageTheRendersUse)
{
    MathImageRenderer renderer;
    QCoro::Task<> warming = renderer.warmUp();
    CancelSource source;
    QCoro::Task<Outcome> given = renderCapturing(renderer, "x^2", false, 15, 2, source.token());
    EXPECT_TRUE(renderer.isLoadPending());
    source.cancel();
    // The cancelled render is waited for before the warm-up is, and the warm-up still finishes
    // afterwards: cancelling a waiting render does not cancel the page.
    EXPECT_TRUE(failureOf<Cancelled>(QCoro::waitFor(std::move(given))));
    QCoro::waitFor(std::move(warming));
    EXPECT_FALSE(renderer.isLoadPending());
    EXPECT_EQ(renderer.pagesMade(), 1);
    EXPECT_FALSE(renderImage(renderer, "y^2").png.isEmpty());
    EXPECT_EQ(renderer.pagesMade(), 1);
}

TEST(MathImageRendererTest, DebugProbeOnlyWhenAskedForExactly)
{
    MathImageRenderer renderer;
    // One renderer serves every value, so the probe has to follow the setting on a page that is
    // already loaded. The empty string stands for the variable being unset.
    for (const char *value : {"1", "0", "true", ""}) {
        if (*value)
            qputenv("TESSEL_RENDER_DEBUG", value);
        else
            qunsetenv("TESSEL_RENDER_DEBUG");
        // The changed variable takes effect through this call, so it comes after the change and
        // before the render.
        Logging::applyEnvironment();
        ::testing::internal::CaptureStderr();
        const Image image = renderImage(renderer, "x");
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(image.png.isEmpty());
        // Wrapped in a QByteArray to compare the characters; two const char pointers would compare
        // addresses.
        if (QByteArray(value) == "1")
            EXPECT_NE(err.find("render probe: object,"), std::string::npos) << err;
        else
            EXPECT_EQ(err.find("render probe"), std::string::npos) << value;
    }
    // The environment belongs to the whole process, so it is put back for the tests that follow.
    qunsetenv("TESSEL_RENDER_DEBUG");
    Logging::applyEnvironment();
}

TEST(MathImageRendererTest, PageHandsTheLatexToKaTeXUnchanged)
{
    // Text that HTML or a JavaScript string could alter on the way: quotes, ampersands,
    // backslashes and non-ASCII letters. A closing script tag would end an inline script early,
    // and a comment opener followed by a script tag changes how the HTML parser looks for that
    // end.
    const QString cases[] = {
        "\\text{\"a\" \\& <b> </script><!--<script>}",
        "a \\\\ b' \\$ x",
        QString::fromUtf8("\\text{é ü} x"),
    };
    const std::optional<QString> folder = KaTeXWebPage::folder();
    ASSERT_TRUE(folder);
    for (const QString &latex : cases) {
        // A new page for each case, so an annotation left from the case before cannot be read by
        // mistake.
        QWebEnginePage page;
        QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
        KaTeXWebPage::load(MathImageRenderer::renderingPage(latex, true, 15), &page);
        ASSERT_TRUE(loaded.wait(20000));
        QVariant annotation;
        // KaTeX keeps the TeX source in an annotation element of its MathML, so its text shows
        // what KaTeX was given. The answer comes by callback later, which is why the loop below
        // turns the event loop until the value is set or 10 s pass.
        page.runJavaScript("document.querySelector('#out annotation').textContent",
                           [&](const QVariant &value) { annotation = value; });
        QElapsedTimer timer;
        timer.start();
        while (!annotation.isValid() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(annotation.toString(), latex);
    }
}

TEST(MathImageRendererTest, RenderingPageCarriesSizeAndMode)
{
    const QString inlinePage = MathImageRenderer::renderingPage("x", false, 15);
    EXPECT_TRUE(inlinePage.startsWith("<!DOCTYPE html><html><head><meta charset=\"utf-8\">\n"
                                      + KaTeXWebPage::head + "<style>"));
    EXPECT_TRUE(inlinePage.contains("font-size: 15.0px;"));
    EXPECT_TRUE(inlinePage.contains("displayMode: false"));
    // The LaTeX stands in the page as the first element of an array literal, hence the brackets
    // and the index.
    EXPECT_TRUE(inlinePage.contains("[\"x\"][0]"));
    const QString displayPage = MathImageRenderer::renderingPage("x", true, 12.5);
    EXPECT_TRUE(displayPage.contains("font-size: 12.5px;"));
    EXPECT_TRUE(displayPage.contains("displayMode: true"));
}

TEST(MathImageRendererTest, PasteboardItemCarriesHtmlAndPointSizedPng)
{
    QImage picture(41, 21, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    picture.setPixel(10, 10, qRgba(0, 0, 0, 255));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    // Sets the PNG and the size alone, without a ready point-sized PNG, so the item has to scale
    // the 41 x 21 picture itself.
    const Image image {png, QSizeF(20.9, 10.5)};

    const std::unique_ptr<QMimeData> item
        = MathImageRenderer::pasteboardItem(image, "a\"b & c<d> &quot;");
    ASSERT_TRUE(item->hasHtml());
    // Sizes are cut, not rounded: 20.9 x 10.5 becomes 20 x 10. In the alt text ampersands have to
    // be escaped before quotes, or the quote's own entity would be escaped again; an entity
    // already in the LaTeX comes out as literal text.
    EXPECT_EQ(item->html(),
              "<meta charset=\"utf-8\"><img src=\"data:image/png;base64,"
                  + QString::fromLatin1(png.toBase64())
                  + "\" width=\"20\" height=\"10\" "
                    "alt=\"a&quot;b &amp; c&lt;d&gt; &amp;quot;\">");
    ASSERT_TRUE(item->hasFormat("image/png"));
    const QImage small = QImage::fromData(item->data("image/png"), "PNG");
    EXPECT_EQ(small.size(), QSize(20, 10));
}

TEST(MathImageRendererTest, PasteboardItemWithoutDecodablePngHasHtmlOnly)
{
    const Image image {QByteArray("not a png"), QSizeF(10, 10)};
    const std::unique_ptr<QMimeData> item = MathImageRenderer::pasteboardItem(image, "x");
    // The HTML embeds the bytes as they are and needs no decoding, so it is there even when no
    // small PNG can be made.
    EXPECT_TRUE(item->hasHtml());
    EXPECT_FALSE(item->hasFormat("image/png"));
}
