#include "Panels/MathView.h"

#include "Insertion/UnicodeMath.h"
#include "Panels/Palette.h"
#include "Panels/PanelLabel.h"
#include "Platform/KaTeXWebPage.h"
#include "Style/TextStyles.h"
#include "Support/Json.h"
#include "Support/Logging.h"
#include "Validation/KaTeXEngine.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <cmath>

namespace {

// The page's own script. `post` hands the height over once the web channel is up; heights
// drawn before that wait for it.
const char *const pageScript = R"JS(
let rendered = null;
const queued = [];
new QWebChannel(qt.webChannelTransport, (channel) => {
  rendered = channel.objects.rendered;
  for (const height of queued.splice(0)) rendered.postMessage(height);
});
function post(height) {
  if (rendered) rendered.postMessage(height); else queued.push(height);
}
function typeset(source, into, options) {
  try {
    katex.render(source, into, Object.assign({ throwOnError: false, trust: false }, options));
  } catch (e) {
    into.textContent = source;
  }
}
function render(source, display, prose) {
  const out = document.getElementById('out');
  out.className = display ? 'display' : '';
  out.textContent = '';
  out.style.fontSize = '';
  if (prose) {
    for (const piece of source.split(/(\$[^$]+\$)/)) {
      if (piece.length > 2 && piece.startsWith('$') && piece.endsWith('$')) {
        const span = document.createElement('span');
        typeset(piece.slice(1, -1), span, {});
        out.appendChild(span);
      } else {
        out.appendChild(document.createTextNode(piece));
      }
    }
  } else {
    typeset(source, out, { displayMode: display });
    const box = out.querySelector('.katex-display, .katex');
    if (box && box.scrollWidth > out.clientWidth) {
      out.style.fontSize = Math.max(0.6, out.clientWidth / box.scrollWidth * 0.98) + 'em';
    }
  }
  requestAnimationFrame(() => post(out.getBoundingClientRect().height));
}
)JS";

QString buildPage()
{
    QString html = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">\n");
    html += KaTeXWebPage::head;
    html += QStringLiteral(
        "\n<style>\n"
        "html, body { margin: 0; background: transparent; color: #0B1B3B; "
        "font: 15px -apple-system, sans-serif; overflow: hidden; }\n"
        "#out { white-space: normal; overflow-wrap: anywhere; }\n"
        ".katex { font-size: 1.15em; }\n"
        ".display .katex { font-size: 1.35em; }\n"
        ".katex-display { margin: 0.2em 0; text-align: left; }\n"
        // KaTeX centres the formula inside the display block; the cards align it left.
        ".katex-display > .katex { text-align: left; }\n"
        "</style>\n</head><body><div id=\"out\"></div><script>");
    html += QString::fromUtf8(pageScript);
    html += QStringLiteral("</script></body></html>\n");
    return html;
}

// Qt's web channel client, run in the page before its own script.
QWebEngineScript channelScript()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QWebEngineScript script;
    if (file.open(QIODevice::ReadOnly))
        script.setSourceCode(QString::fromUtf8(file.readAll()));
    script.setName(QStringLiteral("qwebchannel"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

} // namespace

void MathRenderedHandler::postMessage(const QJsonValue &body)
{
    if (body.isDouble() && std::isfinite(body.toDouble()))
        emit heightPosted(body.toDouble());
}

MathView::MathView(QWidget *parent, PageLoader load)
    : QWidget(parent), m_web(new QWebEngineView(this)), m_fallback(nullptr)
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
        if (!m_drawn)
            m_fallback->show();
    });
    m_fallbackDelay.start();

    m_pending.setSingleShot(true);
    connect(&m_pending, &QTimer::timeout, this, &MathView::renderWanted);

    QWebEnginePage *page = m_web->page();
    page->setBackgroundColor(Qt::transparent);
    m_web->setAttribute(Qt::WA_TranslucentBackground);
    m_web->setContextMenuPolicy(Qt::NoContextMenu);
    auto *channel = new QWebChannel(page);
    auto *handler = new MathRenderedHandler(channel);
    channel->registerObject(QStringLiteral("rendered"), handler);
    page->setWebChannel(channel);
    page->scripts().insert(channelScript());
    connect(handler, &MathRenderedHandler::heightPosted, this, &MathView::rendered);
    connect(page, &QWebEnginePage::loadFinished, this, &MathView::pageLoaded);
    // The readable text, when it shows, lies over the web view until the page has drawn.
    m_fallback->raise();

    if (load)
        load(MathView::page(), page);
    else
        KaTeXWebPage::load(MathView::page(), page);
    refreshLayout();
}

MathView::MathView(const QString &latex, bool displayMode, bool isProse, QWidget *parent,
                   PageLoader load)
    : MathView(parent, std::move(load))
{
    setContent(latex, displayMode, isProse);
}

MathView::~MathView()
{
    // The channel must not call into a half-destroyed view.
    m_web->page()->setWebChannel(nullptr);
}

void MathView::warmUp(QObject *owner)
{
    // A view that is never shown: it loads and draws its page as the cards' views do.
    auto *view = new MathView(QStringLiteral("x"), false, false);
    // Gone with its owner at once: the web engine's profile must outlive every page.
    connect(owner, &QObject::destroyed, view, [view] { delete view; });
    connect(view, &MathView::heightReported, view, &QObject::deleteLater);
    QTimer::singleShot(30'000, view, &QObject::deleteLater);
}

const QString &MathView::page()
{
    static const QString html = buildPage();
    return html;
}

QString MathView::renderScript(const QString &latex, bool displayMode, bool isProse)
{
    QByteArray json;
    try {
        json = JsonCoding::encode(Json::array({Json(latex)}), {.escapeSlashes = true});
    } catch (const std::exception &) {
        Logging::warnGivenUp(lcPanels(), "A formula is not valid Unicode and is shown empty");
        json = QByteArrayLiteral("[\"\"]");
    }
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("render(") + QString::fromUtf8(json) + QStringLiteral("[0], ")
        + flag(displayMode) + QStringLiteral(", ") + flag(isProse) + u')';
}

QString MathView::readable(const QString &latex, bool isProse)
{
    const UnicodeMath math(KaTeXEngine::shared());
    return math.readable(isProse ? latex : u'$' + latex + u'$');
}

void MathView::setContent(const QString &latex, bool displayMode, bool isProse)
{
    const Content content {latex, displayMode, isProse};
    const bool changed = !m_hasWanted || !(content == m_wanted);
    m_wanted = content;
    m_hasWanted = true;
    if (changed) {
        m_fallback->setFont(TextStyles::font(displayMode ? TextStyle::title2 : TextStyle::title3));
        m_fallback->setFullText(readable(latex, isProse));
        refreshLayout();
    }
    if (!m_loaded)
        return;
    m_pending.start(m_shown ? debounceMs : 0);
}

void MathView::renderWanted()
{
    if (!m_hasWanted || !m_loaded)
        return;
    if (m_shown && *m_shown == m_wanted)
        return;
    m_shown = m_wanted;
    // The page's KaTeX has no bound on memory: a macro definition could multiply a short text
    // into gigabytes there, so such text is never typeset (the engine refuses it as well).
    if (m_wanted.latex.size() > maximumLength || KaTeXEngine::macroDefinition(m_wanted.latex)) {
        if (!m_drawn)
            m_fallback->show();
        return;
    }
    ++m_renders;
    m_web->page()->runJavaScript(
        renderScript(m_wanted.latex, m_wanted.displayMode, m_wanted.isProse));
}

void MathView::pageLoaded(bool ok)
{
    if (!ok) {
        m_fallback->show();
        return;
    }
    m_loaded = true;
    renderWanted();
}

void MathView::rendered(double height)
{
    m_height = int(std::ceil(height)) + 2;
    m_drawn = true;
    m_fallbackDelay.stop();
    m_fallback->hide();
    refreshLayout();
    emit heightReported(m_height);
}

int MathView::viewHeight() const
{
    const int minimum = m_wanted.displayMode ? displayMinimum : inlineMinimum;
    return std::max(minimum, m_drawn ? m_height : 0);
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

void MathView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_web->setGeometry(rect());
    m_fallback->setGeometry(rect());
}

void MathView::refreshLayout()
{
    if (height() != viewHeight()) {
        setFixedHeight(viewHeight());
        updateGeometry();
    }
}
