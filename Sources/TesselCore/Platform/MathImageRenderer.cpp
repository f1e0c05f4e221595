#include "MathImageRenderer.h"

#include "KaTeXWebPage.h"
#include "MathImagePng.h"
#include "RendererLogging.h"
#include "Support/Async.h"
#include "Support/Json.h"
#include "Support/Logging.h"
#include "Validation/KaTeXEngine.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfDocument>
#include <QPromise>
#include <QScopeGuard>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// CSS pixels are the points of the image; a printed page measures 72 points per 96 pixels.
constexpr double printPointsPerPixel = 72.0 / 96.0;

// The rendering page hands its console messages over: it reports that its fonts are ready.
class RenderPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    std::function<void(const QString &)> onConsoleMessage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int,
                                  const QString &) override
    {
        if (onConsoleMessage)
            onConsoleMessage(message);
    }
};

// A result that a web engine callback hands to the render waiting for it; the first one counts.
template<typename T> class Pending
{
public:
    Pending() : m_promise(std::make_shared<QPromise<T>>())
    {
        m_future = m_promise->future();
        m_promise->start();
    }
    QFuture<T> future() const { return m_future; }

    std::function<void(const T &)> resolver() const
    {
        return [promise = m_promise](const T &value) { resolve(*promise, value); };
    }
    std::function<void(std::exception_ptr)> rejecter() const
    {
        return [promise = m_promise](std::exception_ptr error) { reject(*promise, error); };
    }

private:
    static void resolve(QPromise<T> &promise, const T &value)
    {
        if (promise.future().isFinished())
            return;
        promise.addResult(value);
        promise.finish();
    }
    static void reject(QPromise<T> &promise, std::exception_ptr error)
    {
        if (promise.future().isFinished())
            return;
        promise.setException(error);
        promise.finish();
    }

    std::shared_ptr<QPromise<T>> m_promise;
    QFuture<T> m_future;
};

// Lets the event loop take a turn before the caller goes on.
QCoro::Task<> nextTurn(CancelToken cancel)
{
    const Pending<bool> turn;
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [resolve = turn.resolver()] { resolve(true); });
    co_await Async::wait(turn.future(), cancel);
}

QCoro::Task<QVariant> evaluate(QWebEnginePage *page, QString script, CancelToken cancel)
{
    Pending<QVariant> answer;
    page->runJavaScript(script, answer.resolver());
    co_return co_await Async::wait(answer.future(), cancel);
}

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

QString probeText(const QVariant &value)
{
    if (!value.isValid())
        return QStringLiteral("(no value)");
    return value.toString();
}

// Draws the top-left `box` (CSS pixels) of the PDF's first page at `scale` pixels per point.
MathImageRenderer::Image pngFromPdf(const QByteArray &pdf, QSizeF box, double scale)
{
    using RenderError = MathImageRenderer::RenderError;
    QByteArray data = pdf;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1)
        throw RenderError::renderFailed(QStringLiteral("no PDF"));

    const QSize pixels(int(box.width() * scale), int(box.height() * scale));
    const QSizeF page = document.pagePointSize(0);
    const double pixelsPerPoint = scale / printPointsPerPixel;
    const QSize pageImage(qCeil(page.width() * pixelsPerPoint),
                          qCeil(page.height() * pixelsPerPoint));
    constexpr qint64 maxPixels = qint64(1) << 28; // what QImage can hold
    if (pixels.isEmpty() || pageImage.width() < pixels.width()
        || pageImage.height() < pixels.height()
        || qint64(pageImage.width()) * pageImage.height() > maxPixels)
        throw RenderError::renderFailed(QStringLiteral("no bitmap"));
    QImage image = document.render(0, pageImage);
    if (image.isNull())
        throw RenderError::renderFailed(QStringLiteral("no bitmap"));
    image = image.copy(QRect(QPoint(0, 0), pixels));
    if (image.isNull())
        throw RenderError::renderFailed(QStringLiteral("no bitmap"));
    const QByteArray png = MathImagePng::encode(image);
    if (png.isEmpty())
        throw RenderError::renderFailed(QStringLiteral("no PNG"));
    return {png, box, std::make_shared<const QImage>(image), MathImagePng::pointSized(image, box)};
}

// Drawing and encoding a large formula takes seconds: it runs here, never on the main thread.
// Two at most at once; a render whose wait ended (its deadline) finishes here unseen.
QThreadPool &picturePool()
{
    return Async::pool(QStringLiteral("formula-pictures"), 2);
}

// Renders waiting for something of the page (its load, its prints): each waits on a promise of
// its own, so that one that gives up cancels nobody else's wait.
class Waiters
{
public:
    QFuture<bool> add()
    {
        const Pending<bool> waiter;
        m_waiting.push_back(waiter);
        return waiter.future();
    }
    void resolve()
    {
        for (const Pending<bool> &waiter : std::exchange(m_waiting, {}))
            waiter.resolver()(true);
    }
    void reject(std::exception_ptr error)
    {
        for (const Pending<bool> &waiter : std::exchange(m_waiting, {}))
            waiter.rejecter()(error);
    }

private:
    std::vector<Pending<bool>> m_waiting;
};

} // namespace

// The page renders load into. It has no view: nothing of it is drawn, so the main thread never
// composites its frames, and it is never a window or a focused document of ours. Its page lays
// out at a fixed width (see renderingPage), so that formulas stay on one line.
struct MathImageRenderer::View
{
    View() : page(std::make_unique<RenderPage>())
    {
        page->setBackgroundColor(Qt::transparent);
        // A page whose process ended is not typeset into again, and its load fails.
        QObject::connect(page.get(), &QWebEnginePage::renderProcessTerminated, page.get(), [this] {
            stopped = true;
            endLoad(std::make_exception_ptr(
                RenderError::renderFailed(QStringLiteral("the page stopped"))));
        });
        ++livePages;
    }
    ~View()
    {
        endLoad(std::make_exception_ptr(Cancelled()));
        --livePages;
    }
    View(const View &) = delete;
    View &operator=(const View &) = delete;

    // Ends the load under way: the page holds KaTeX now, or (`error`) it does not.
    void endLoad(std::exception_ptr error = {})
    {
        if (!loading)
            return;
        loading = false;
        QObject::disconnect(loadWatch);
        loaded = !error;
        if (error)
            loadWaiters.reject(error);
        else
            loadWaiters.resolve();
    }
    void printAnswered()
    {
        if (--printing == 0)
            printWaiters.resolve();
    }

    static inline std::atomic<int> livePages = 0;
    std::unique_ptr<RenderPage> page;
    bool loaded = false; // holds a rendering page with KaTeX
    // Its load is under way. The load is the page's own: a render that gives up waiting for it
    // leaves it going for the next one.
    bool loading = false;
    quint64 loadedFor = 0; // the render whose formula the page was loaded with
    QMetaObject::Connection loadWatch;
    Waiters loadWaiters;
    bool stopped = false; // its web process has ended
    int renders = 0;
    int overruns = 0; // renders in a row on the loaded page that its time limit ended
    // Prints not yet answered: the web engine crashes when a page goes while it prints.
    int printing = 0;
    Waiters printWaiters;
};

namespace {
// The web engine is started once per process.
bool webEngineStarted = false;

// What the page made ready ahead holds: a display formula with a fraction, which loads the
// fonts formulas use most.
const QString warmUpLatex = QStringLiteral("x^2 = \\frac{1}{2}");

// The typeset formula's box, the page clipped to it so that it prints as exactly one page. An
// empty "out" (KaTeX refused the LaTeX) measures as nothing, not as its padding.
QCoro::Task<QSizeF> measuredBox(QWebEnginePage *page, CancelToken cancel)
{
    if (lcPlatform().isDebugEnabled()) {
        const QVariant probe = co_await evaluate(
            page,
            QStringLiteral("[typeof katex, document.getElementById('out').innerHTML.length, "
                           "document.styleSheets.length].join(',')"),
            cancel);
        qCDebug(lcPlatform, "render probe: %s", qUtf8Printable(probeText(probe)));
    }
    const QVariant measured = co_await evaluate(
        page,
        QStringLiteral(
            "(() => { const out = document.getElementById('out'); "
            "if (!out.firstChild) return []; const r = out.getBoundingClientRect(); "
            "if (r.width > 0 && r.height > 0) { "
            "document.documentElement.style.overflow = 'hidden'; "
            "const s = document.body.style; "
            "s.width = Math.ceil(r.width) + 'px'; s.height = Math.ceil(r.height) + 'px'; "
            "s.overflow = 'hidden'; } return [r.width, r.height]; })()"),
        cancel);
    const QVariantList box = measured.toList();
    if (measured.typeId() != QMetaType::QVariantList || box.size() != 2 || !isNumber(box[0])
        || !isNumber(box[1]) || !(box[0].toDouble() > 0) || !(box[1].toDouble() > 0))
        throw MathImageRenderer::RenderError::renderFailed(QStringLiteral("empty layout"));
    co_return QSizeF(std::ceil(box[0].toDouble()), std::ceil(box[1].toDouble()));
}
} // namespace

MathImageRenderer::MathImageRenderer() : MathImageRenderer(&KaTeXWebPage::folder) { }

MathImageRenderer::MathImageRenderer(FolderSource folder) : m_folder(std::move(folder))
{
    // Its view is made later, at the first render; a renderer made first starts the engine.
    RendererLogging::quietUnlessDebugging();
}

MathImageRenderer::~MathImageRenderer()
{
    // A page that still prints is left to the end of the process: the web engine crashes when
    // it goes now.
    retireView();
    for (const std::shared_ptr<View> &retired : *m_retired)
        if (retired->printing > 0)
            (void)retired->page.release();
}

void MathImageRenderer::setTimeLimit(double seconds)
{
    m_timeLimit = seconds;
}

int MathImageRenderer::livePages()
{
    return View::livePages;
}

bool MathImageRenderer::isLoadPending() const
{
    return m_pendingLoads > 0 || (m_view && m_view->loading);
}

QCoro::Task<MathImageRenderer::Image> MathImageRenderer::render(QString latex, bool displayMode,
                                                                double fontSize, double scale,
                                                                CancelToken cancel)
{
    return render(std::move(latex), displayMode, fontSize, scale, Look {}, std::move(cancel));
}

QCoro::Task<MathImageRenderer::Image> MathImageRenderer::render(QString latex, bool displayMode,
                                                                double fontSize, double scale,
                                                                Look look, CancelToken cancel)
{
    if (latex.size() > maxLatexLength)
        throw RenderError::renderFailed(
            QStringLiteral("the formula is longer than the %1 characters allowed")
                .arg(maxLatexLength));
    // The page's KaTeX has no bound on memory; a definition could multiply the text there.
    if (const auto definer = KaTeXEngine::macroDefinition(latex))
        throw RenderError::renderFailed(
            QStringLiteral("the LaTeX defines a macro with %1, which is not supported")
                .arg(*definer));
    cancel.check();
    co_await m_viewTurn.take(cancel);

    // Every wait below ends at once when the caller cancels, when the page's process ends or
    // when the time limit is reached; the last two fail the render with their reason.
    CancelSource stop(cancel);
    const CancelToken token = stop.token();
    QString stopReason;
    const auto stopWith = [&stop, &stopReason](const QString &reason) {
        if (stopReason.isEmpty())
            stopReason = reason;
        stop.cancel();
    };
    QTimer limit;
    bool overran = false;
    if (m_timeLimit > 0) {
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [&stopWith, &overran, seconds = m_timeLimit] {
            overran = true;
            stopWith(QStringLiteral("the render took longer than %1 s").arg(seconds));
        });
        limit.start(std::chrono::milliseconds(qint64(m_timeLimit * 1000)));
    }

    View *view = nullptr;
    bool loadedBefore = false;
    bool succeeded = false;
    // Ends this render's use of the page however the render ends.
    const auto release = qScopeGuard([&] {
        limit.stop();
        if (view) {
            view->page->onConsoleMessage = nullptr;
            // A render ended by its limit or a cancellation leaves the page, and a load under
            // way, to the next render: a new page would start a new web process, which is what
            // takes longest on a busy machine. Only a loaded page that the limit ended renders
            // on again and again is taken for stuck and given up.
            if (succeeded)
                view->overruns = 0;
            else if (overran && loadedBefore)
                ++view->overruns;
            if (view->stopped || view->overruns >= overrunsBeforeNewPage)
                retireView();
        }
        // Every waiting render looks again; the first to run takes the page.
        m_viewTurn.end();
    });

    try {
        const QString folder = co_await preparedFolder(token);
        view = co_await keptView(token);
        loadedBefore = view->loaded;
        QObject scope; // this render's connections end with it
        QObject::connect(view->page.get(), &QWebEnginePage::renderProcessTerminated, &scope,
                         [&stopWith] { stopWith(QStringLiteral("the page stopped")); });
        co_await typeset(*view, folder, latex, displayMode, fontSize, look, token);
        const QSizeF size = co_await measuredBox(view->page.get(), token);
        Image image = co_await print(*view, size, scale, token);
        succeeded = true;
        co_return image;
    } catch (const Cancelled &) {
        if (cancel.isCancelled() || stopReason.isEmpty())
            throw;
        throw RenderError::renderFailed(stopReason);
    }
}

QCoro::Task<> MathImageRenderer::warmUp()
{
    co_await m_viewTurn.take({});
    const auto release = qScopeGuard([this] { m_viewTurn.end(); });
    try {
        const QString folder = co_await preparedFolder({});
        View *view = co_await keptView({});
        if (!view->loaded)
            co_await loadPage(*view, folder, renderingPage(warmUpLatex, true, 15), 0, {});
        view->page->history()->clear();
        qCDebug(lcPlatform, "formula page ready");
    } catch (...) {
        Logging::warnGivenUp(lcPlatform(), "The formula page was not made ready ahead");
    }
}

QCoro::Task<QString> MathImageRenderer::preparedFolder(CancelToken cancel)
{
    // The KaTeX copy is made on the first render: file work, kept off the main thread.
    if (!m_preparedFolder) {
        ++m_pendingLoads;
        const auto counted = qScopeGuard([this] { --m_pendingLoads; });
        const FolderSource source = m_folder;
        m_preparedFolder = co_await Async::run(picturePool(), source, cancel);
    }
    if (!m_preparedFolder)
        throw RenderError::resourcesMissing();
    // A copy: a value handed to co_return is moved from.
    co_return QString(*m_preparedFolder);
}

QCoro::Task<MathImageRenderer::View *> MathImageRenderer::keptView(CancelToken cancel)
{
    if (m_view && m_view->stopped)
        retireView();
    if (!m_view) {
        // The web engine's first start holds the main thread for as long as it takes (its
        // helper processes start then); the page is made in a later turn of the loop, so
        // that the two do not add up.
        if (!webEngineStarted) {
            ++m_pendingLoads;
            const auto counted = qScopeGuard([this] { --m_pendingLoads; });
            co_await nextTurn(cancel);
            QWebEngineProfile::defaultProfile();
            webEngineStarted = true;
            co_await nextTurn(cancel);
        }
        m_view = std::make_shared<View>();
        ++m_pagesMade;
        qCDebug(lcPlatform, "formula page made");
    }
    co_return m_view.get();
}

QCoro::Task<> MathImageRenderer::loadPage(View &view, QString folder, QString html, quint64 render,
                                          CancelToken cancel)
{
    if (!view.loading) {
        ++m_pendingLoads;
        const auto counted = qScopeGuard([this] { --m_pendingLoads; });
        // The page file is written (and synced) away from the main thread.
        const auto write = [html, folder] { return KaTeXWebPage::write(html, folder); };
        const std::optional<QUrl> url = co_await Async::run(picturePool(), write, cancel);
        if (!url)
            throw LoadError(QStringLiteral("The page could not be written to ") + folder);
        view.loading = true;
        view.loaded = false;
        view.loadedFor = render;
        View *loading = &view; // the connection ends with its page
        view.loadWatch = QObject::connect(
            view.page.get(), &QWebEnginePage::loadingChanged, view.page.get(),
            [loading, pageUrl = *url](const QWebEngineLoadingInfo &info) {
                if (info.url() != pageUrl)
                    return; // an earlier page's, left behind
                if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
                    loading->endLoad();
                else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
                    loading->endLoad(std::make_exception_ptr(LoadError(info.errorString())));
            });
        KaTeXWebPage::open(*url, view.page.get(), folder);
    }
    co_await Async::wait(view.loadWaiters.add(), cancel);
}

QCoro::Task<> MathImageRenderer::typeset(View &view, QString folder, QString latex,
                                         bool displayMode, double fontSize, Look look,
                                         CancelToken cancel)
{
    RenderPage *page = view.page.get();
    const quint64 render = ++view.renders;
    const Pending<bool> fontsReady;
    const QString fontsReadyMessage
        = QStringLiteral("tessel:fonts-ready:") + QString::number(render);
    page->onConsoleMessage
        = [fontsReadyMessage, resolve = fontsReady.resolver()](const QString &message) {
              if (message == fontsReadyMessage)
                  resolve(true);
          };

    if (!view.loaded) {
        co_await loadPage(view, folder, renderingPage(latex, displayMode, fontSize), render,
                          cancel);
        page->history()->clear();
    }
    // A page loaded for this render holds its formula as a pasted formula; another look is
    // applied in it at once. Any other page, still loaded with KaTeX, gets this formula typeset
    // in it as its own page would, instead of loading another page.
    const bool own = std::exchange(view.loadedFor, 0) == render;
    const QString script
        = own && look == Look {} ? QString() : retypesetScript(latex, displayMode, fontSize, look);
    // Lays the formula out, so that the fonts it needs are loading, then reports when they
    // are.
    const QString awaitFonts
        = QStringLiteral("document.getElementById('out').getBoundingClientRect(); "
                         "document.fonts.ready.then(() => console.log('")
        + fontsReadyMessage + QStringLiteral("'));");
    co_await evaluate(page, script + awaitFonts, cancel);
    co_await Async::wait(fontsReady.future(), cancel);
}

QCoro::Task<MathImageRenderer::Image> MathImageRenderer::print(View &view, QSizeF size,
                                                               double scale, CancelToken cancel)
{
    // A print of a render that gave up is answered first: the page prints one at a time.
    if (view.printing > 0)
        co_await Async::wait(view.printWaiters.add(), cancel);
    // The paper is a little larger than the box: its size is kept in whole points and
    // rounded again when printing.
    const QSizeF paper(std::ceil(size.width() * printPointsPerPixel) + 1,
                       std::ceil(size.height() * printPointsPerPixel) + 1);
    const QPageLayout layout(QPageSize(paper, QPageSize::Point, QString(), QPageSize::ExactMatch),
                             QPageLayout::Portrait, QMarginsF());
    const Pending<QByteArray> printed;
    ++view.printing;
    qCDebug(lcPlatform, "formula page printing: %dx%d", int(size.width()), int(size.height()));
    view.page->printToPdf(
        [resolve = printed.resolver(), kept = std::weak_ptr<View>(m_view),
         retired = std::weak_ptr<Retired>(m_retired)](const QByteArray &pdf) {
            resolve(pdf);
            if (const std::shared_ptr<View> printedBy = kept.lock())
                printedBy->printAnswered();
            // Never inside the web engine's own call: a page retired meanwhile is freed
            // in a later turn.
            QTimer::singleShot(0, QCoreApplication::instance(), [retired] {
                if (const std::shared_ptr<Retired> pages = retired.lock())
                    std::erase_if(*pages, [](const std::shared_ptr<View> &retiredView) {
                        return retiredView->printing == 0;
                    });
            });
        },
        layout);
    const QByteArray pdf = co_await Async::wait(printed.future(), cancel);
    if (pdf.isEmpty())
        throw RenderError::renderFailed(QStringLiteral("no PDF"));
    const auto draw = [pdf, size, scale] { return pngFromPdf(pdf, size, scale); };
    co_return co_await Async::run(picturePool(), draw, cancel);
}

void MathImageRenderer::retireView()
{
    if (!m_view)
        return;
    // A page still printing goes when its print answers; any other at once.
    if (m_view->printing > 0)
        m_retired->push_back(std::move(m_view));
    m_view.reset();
}
