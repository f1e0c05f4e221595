#include "Panels/MathView.h"

#include "Insertion/UnicodeMath.h"
#include "Panels/Palette.h"
#include "Panels/PanelLabel.h"
#include "Platform/MathImageClient.h"
#include "Style/TextStyles.h"
#include "Support/Async.h"
#include "Support/Deadline.h"
#include "Support/Logging.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXReading.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <cmath>

namespace {

// The cards' type: body text 15, formulas a little larger, display formulas larger still.
constexpr double proseSize = 15;
constexpr double inlineSize = 14.5;
constexpr double displaySize = 16.5;

QCoro::Task<MathImageRenderer::Image> renderShared(QString latex, bool displayMode, bool isProse,
                                                   double width, double scale, CancelToken cancel)
{
    MathImageRenderer::Look look;
    look.colour = Palette::ink().name();
    look.padding = QStringLiteral("1px 1px");
    look.prose = isProse;
    look.width = width; // prose wraps there; a formula given one breaks into lines there
    const double size = isProse ? proseSize : displayMode ? displaySize : inlineSize;
    co_return co_await MathImageClient::shared().render(std::move(latex), displayMode, size, scale,
                                                        look, std::move(cancel));
}

} // namespace

MathView::MathView(QWidget *parent, Renderer render)
    : QWidget(parent), m_render(render ? std::move(render) : Renderer(renderShared)),
      m_fallback(nullptr)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_fallback
        = new PanelLabel(QString(), TextStyles::font(TextStyle::title3), Palette::ink(), this);
    m_fallback->setMaximumLines(fallbackLines);
    m_fallback->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_fallback->hide();
    m_fallbackDelay.setSingleShot(true);
    m_fallbackDelay.setInterval(fallbackDelayMs);
    connect(&m_fallbackDelay, &QTimer::timeout, this, [this] {
        if (m_shown == Shown::nothing)
            showText(Shown::standIn);
    });

    m_pending.setSingleShot(true);
    connect(&m_pending, &QTimer::timeout, this, &MathView::renderWanted);
    refreshLayout();
}

MathView::MathView(const QString &latex, bool displayMode, bool isProse, QWidget *parent,
                   Renderer render)
    : MathView(parent, std::move(render))
{
    setContent(latex, displayMode, isProse);
}

MathView::~MathView() = default;

void MathView::warmUp(QObject *owner)
{
    const QPointer<QObject> alive(owner);
    // The renderer's process ends with its owner, also when the application ends without its
    // event loop (snapshot mode).
    QObject::connect(owner, &QObject::destroyed, [] { MathImageClient::releaseShared(); });
    Async::detach([alive]() -> QCoro::Task<> {
        if (!alive)
            co_return;
        try {
            // A display formula with a fraction loads the fonts cards use most.
            const auto draw = [](CancelToken token) {
                return renderShared(QStringLiteral("x^2 = \\frac{1}{2}"), true, false, 0, 2,
                                    std::move(token));
            };
            co_await Deadline::within(warmUpLimitSeconds, draw);
        } catch (...) {
            Logging::warnGivenUp(lcPanels(), "The formula renderer did not start ahead");
        }
    });
}

QString MathView::readable(const QString &latex, bool isProse)
{
    const UnicodeMath math(KaTeXEngine::shared());
    return math.readable(isProse ? latex : u'$' + latex + u'$');
}

void MathView::setContent(const QString &latex, bool displayMode, bool isProse)
{
    const Content content {latex, displayMode, isProse};
    if (m_hasWanted && content == m_wanted)
        return;
    m_wanted = content;
    m_hasWanted = true;
    const quint64 generation = ++m_generation;
    // The earlier content's picture stays until this one's arrives; its text does not.
    if (m_shown == Shown::text || m_shown == Shown::standIn || m_picture.isNull()) {
        m_picture = QImage();
        m_height = 0;
    }
    m_shown = Shown::nothing;
    m_wrap = false;
    m_misses = 0;
    m_losses = 0;
    m_line = QImage();
    m_lineSize = {};
    m_readingDone = false;
    m_fallback->hide();
    m_fallback->setFullText(QString());
    m_fallback->setFont(TextStyles::font(displayMode ? TextStyle::title2 : TextStyle::title3));
    m_fallbackDelay.start();

    // KaTeX reads the formula on its own worker: a heavy one never holds the main loop.
    const QPointer<MathView> self(this);
    Async::detach([self, generation, content]() -> QCoro::Task<> {
        const auto read = [content] { return readable(content.latex, content.isProse); };
        const QString text = co_await KaTeXReading::run(read);
        if (self)
            self->readingArrived(generation, text);
    });

    refreshLayout();
    m_pending.start(m_rendered ? debounceMs : 0);
}

void MathView::readingArrived(quint64 generation, const QString &text)
{
    if (generation != m_generation)
        return;
    m_readingDone = true;
    m_fallback->setFullText(text);
    refreshLayout();
    if (m_shown == Shown::text || m_shown == Shown::standIn)
        emit settled();
}

void MathView::renderWanted()
{
    if (!m_hasWanted)
        return;
    const double width = renderWidth();
    if (m_rendered == m_generation && m_renderedWidth == width)
        return;
    m_rendered = m_generation;
    m_renderedWidth = width;
    // The page's KaTeX has no bound on memory: a macro definition could multiply a short text
    // into gigabytes there, so such text is never typeset (the renderer refuses it as well).
    if (m_wanted.latex.size() > maximumLength || KaTeXEngine::macroDefinition(m_wanted.latex)) {
        showText();
        return;
    }
    ++m_renders;
    const quint64 generation = m_generation;
    const QPointer<MathView> self(this);
    const Renderer render = m_render;
    const Content content = m_wanted;
    const double scale = std::max(2.0, std::ceil(devicePixelRatioF()));
    // A render is never cancelled for a newer content: that would stop the shared page, and
    // the next picture would wait for a new one. Its picture is dropped instead.
    Async::detach([self, generation, render, content, width, scale]() -> QCoro::Task<> {
        try {
            const auto draw = [render, content, width, scale](CancelToken token) {
                return render(content.latex, content.displayMode, content.isProse, width, scale,
                              token);
            };
            const MathImageRenderer::Image image
                = co_await Deadline::within(renderLimitSeconds, draw);
            if (self)
                self->pictureArrived(generation, image);
        } catch (const Deadline::Missed &) {
            // Most likely the renderer was still starting (its first page waits for the web
            // engine, longer on a busy computer): the readable text stands in meanwhile.
            if (self)
                self->renderMissed(generation);
        } catch (const MathImageRenderer::RenderError &error) {
            // The renderer's process ended under it (the web engine can crash on a busy
            // computer): the next process may draw it. Anything else refused the formula.
            if (self && error.kind() == MathImageRenderer::RenderError::Kind::rendererLost)
                self->renderLost(generation);
            else if (self)
                self->renderFailed(generation);
        } catch (...) {
            // KaTeX refused the formula, or the page did not draw it.
            if (self)
                self->renderFailed(generation);
        }
    });
}

void MathView::renderMissed(quint64 generation)
{
    if (generation != m_generation || ++m_misses >= renderTries) {
        renderFailed(generation);
        return;
    }
    tryAgain();
}

void MathView::tryAgain()
{
    if (m_shown == Shown::nothing)
        showText(Shown::standIn);
    m_rendered.reset();
    m_pending.start(0);
}

void MathView::renderLost(quint64 generation)
{
    // Once: the new process's start may take a try of its own. A formula that ends the
    // renderer every time shows as text.
    if (generation != m_generation || ++m_losses > 1) {
        renderFailed(generation);
        return;
    }
    tryAgain();
}

void MathView::renderFailed(quint64 generation)
{
    if (generation != m_generation || m_shown == Shown::picture || m_shown == Shown::text)
        return;
    // Broken into lines it failed; on one line it drew: that picture shows, shrunk to fit.
    if (m_wrap && !m_line.isNull()) {
        showPicture(std::exchange(m_line, QImage()), m_lineSize);
        return;
    }
    showText();
}

void MathView::pictureArrived(quint64 generation, const MathImageRenderer::Image &image)
{
    // A picture for an earlier content, or one that comes after the text was shown for good,
    // is dropped.
    if (generation != m_generation || m_shown == Shown::text)
        return;
    // Decoded on the renderer's workers; the bytes are the fallback for an older source.
    QImage picture = image.picture ? *image.picture : QImage::fromData(image.png, "PNG");
    if (picture.isNull() || image.size.isEmpty()) {
        renderFailed(generation);
        return;
    }
    // Too wide for the view even shrunk: typeset again in lines. The one-line picture is kept
    // in case that fails.
    if (!m_wanted.isProse && !m_wrap && needsWrap(image.size.width())) {
        m_wrap = true;
        m_line = std::move(picture);
        m_lineSize = image.size;
        m_pending.start(0);
        return;
    }
    if (!m_wrap) {
        m_line = QImage();
        m_lineSize = image.size;
    }
    showPicture(std::move(picture), image.size);
}

void MathView::showPicture(QImage picture, QSizeF size)
{
    m_picture = std::move(picture);
    m_pictureSize = size;
    m_shown = Shown::picture;
    m_fallbackDelay.stop();
    m_fallback->hide();
    m_height = int(std::ceil(m_pictureSize.height() * pictureScale())) + 2;
    refreshLayout();
    update();
    emit heightReported(m_height);
    emit settled();
}

void MathView::showText(Shown how)
{
    m_shown = how;
    m_fallbackDelay.stop();
    m_picture = QImage();
    m_height = 0;
    m_fallback->show();
    refreshLayout();
    update();
    if (m_readingDone)
        emit settled();
}

bool MathView::isSettled() const
{
    return m_shown == Shown::picture
        || ((m_shown == Shown::text || m_shown == Shown::standIn) && m_readingDone);
}

QSizeF MathView::drawnSize() const
{
    if (m_shown != Shown::picture)
        return {};
    return m_pictureSize * pictureScale();
}

double MathView::availableWidth() const
{
    return width() > 0 && testAttribute(Qt::WA_Resized) ? width() : defaultWidth;
}

bool MathView::needsWrap(double lineWidth) const
{
    return lineWidth * smallestScale > availableWidth();
}

double MathView::pictureScale() const
{
    if (m_pictureSize.width() <= 0 || m_wanted.isProse)
        return 1;
    // Never cut: a piece KaTeX cannot break that is wider than the view shrinks further.
    const double fit = availableWidth() / m_pictureSize.width();
    return m_wrap ? std::min(fit, 1.0) : std::clamp(fit, smallestScale, 1.0);
}

double MathView::renderWidth() const
{
    // The picture's padding (a point each side) is outside the width its lines take.
    if (m_wanted.isProse)
        return availableWidth();
    return m_wrap ? std::max(1.0, availableWidth() - 2) : 0;
}

int MathView::viewHeight() const
{
    const int minimum = m_wanted.displayMode ? displayMinimum : inlineMinimum;
    switch (m_shown) {
    case Shown::picture:
        return std::max(minimum, m_height);
    case Shown::text:
    case Shown::standIn:
        return std::max(minimum, m_fallback->heightForWidth(width() > 0 ? width() : defaultWidth));
    case Shown::nothing:
        // Waiting for the next picture, the one of the earlier content keeps its place.
        return m_picture.isNull() ? minimum : std::max(minimum, m_height);
    }
    return minimum;
}

QString MathView::fallbackText() const
{
    return m_fallback->fullText();
}

bool MathView::fallbackVisible() const
{
    return !m_fallback->isHidden();
}

QSize MathView::sizeHint() const
{
    return {200, viewHeight()};
}

QSize MathView::minimumSizeHint() const
{
    return {10, viewHeight()};
}

void MathView::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull() || m_shown == Shown::text || m_shown == Shown::standIn)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double scale = pictureScale();
    const QRectF target(0, 1, m_pictureSize.width() * scale, m_pictureSize.height() * scale);
    painter.setClipRect(rect());
    painter.drawImage(target, m_picture);
}

void MathView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_fallback->setGeometry(rect());
    if (m_shown == Shown::picture && !m_wanted.isProse) {
        const int height = int(std::ceil(m_pictureSize.height() * pictureScale())) + 2;
        if (height != m_height) {
            m_height = height;
            refreshLayout();
        }
        // A formula in lines follows the width, and goes back to one line where that fits
        // again; one on one line that no longer fits breaks into lines.
        const bool wrap = needsWrap(m_lineSize.width());
        if (wrap != m_wrap && !m_lineSize.isEmpty()) {
            m_wrap = wrap;
            m_pending.start(debounceMs);
        } else if (m_wrap && m_rendered && renderWidth() != m_renderedWidth) {
            m_pending.start(debounceMs);
        }
    }
    // Prose wraps at the view's width: a new width asks for a new picture.
    if (m_hasWanted && m_wanted.isProse && m_rendered && m_shown != Shown::text
        && renderWidth() != m_renderedWidth)
        m_pending.start(debounceMs);
    if (m_shown == Shown::text || m_shown == Shown::standIn)
        refreshLayout();
}

void MathView::refreshLayout()
{
    if (height() != viewHeight()) {
        setFixedHeight(viewHeight());
        updateGeometry();
    }
}
