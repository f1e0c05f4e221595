#pragma once

// Typeset LaTeX in a transparent web view that sizes itself to what the page drew. The view
// loads one small local KaTeX page once; later contents are drawn inside it by one script call,
// coalesced: the first at once, later ones 120 ms after the last change. Until the page has
// reported its first height the view keeps its place empty, so the plain text never shows only
// to be swapped for the typeset form a moment later; a page that has not drawn after
// `fallbackDelayMs` (or cannot draw this content) shows the content as readable Unicode text.
//
// The content is either one formula (inline or display) or prose whose inline formulas sit
// between single dollar signs. LaTeX reaches the page only as a JSON string; KaTeX runs with
// `trust` off and prose goes in as text nodes. Main thread only.

#include <QJsonValue>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

class PanelLabel;
class QWebEnginePage;
class QWebEngineView;

// The object the page posts its drawn height to, named "rendered" on the page's web channel.
class MathRenderedHandler : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    Q_INVOKABLE void postMessage(const QJsonValue &body);

signals:
    void heightPosted(double height);
};

class MathView : public QWidget
{
    Q_OBJECT

public:
    // Writes the page and starts loading it into the web page; by default next to the shared
    // KaTeX copy (KaTeXWebPage::load).
    using PageLoader = std::function<void(const QString &html, QWebEnginePage *page)>;

    explicit MathView(QWidget *parent = nullptr, PageLoader load = {});
    MathView(const QString &latex, bool displayMode, bool isProse, QWidget *parent = nullptr,
             PageLoader load = {});
    ~MathView() override;

    static constexpr int displayMinimum = 40;
    static constexpr int inlineMinimum = 22;
    static constexpr int debounceMs = 120;
    static constexpr int fallbackLines = 3;
    static constexpr int fallbackDelayMs = 2500;
    // Longer contents are not sent to the page; the readable text stays.
    static constexpr qsizetype maximumLength = 100'000;

    // Shows new content (the same content again changes nothing).
    void setContent(const QString &latex, bool displayMode, bool isProse);
    QString latex() const { return m_wanted.latex; }
    bool displayMode() const { return m_wanted.displayMode; }
    bool isProse() const { return m_wanted.isProse; }

    // The page has reported a height; stays true from then on.
    bool isDrawn() const { return m_drawn; }
    // The last reported height, already rounded up and padded (ceil(h) + 2); 0 before.
    int reportedHeight() const { return m_height; }
    // The view's height: the larger of the minimum and the reported height once drawn.
    int viewHeight() const;
    bool isLoaded() const { return m_loaded; }
    // Script calls made to draw a content.
    int renders() const { return m_renders; }
    // A drawing is scheduled and has not run yet.
    bool renderPending() const { return m_pending.isActive(); }
    // The readable text shown when the page does not draw in time.
    QString fallbackText() const;
    bool fallbackVisible() const;
    QWebEngineView *webView() const { return m_web; }

    // The page every math view loads.
    static const QString &page();
    // Draws a formula once in a view that is never shown, dropped when drawn (or after 30 s,
    // or with `owner`): the first page of a process starts the web engine, which takes about
    // a second, so done at start the first result's card is as quick as the later ones.
    static void warmUp(QObject *owner);
    // The script that draws a content, with the LaTeX as a JSON string.
    static QString renderScript(const QString &latex, bool displayMode, bool isProse);
    // The readable stand-in for a content.
    static QString readable(const QString &latex, bool isProse);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Each height the page reports, as the view uses it (ceil(h) + 2).
    void heightReported(int height);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Content
    {
        QString latex;
        bool displayMode = false;
        bool isProse = false;
        bool operator==(const Content &) const = default;
    };

    void renderWanted();
    void pageLoaded(bool ok);
    void rendered(double height);
    void refreshLayout();

    QWebEngineView *m_web;
    PanelLabel *m_fallback;
    QTimer m_pending;
    QTimer m_fallbackDelay;
    Content m_wanted;
    bool m_hasWanted = false;
    std::optional<Content> m_shown;
    bool m_loaded = false;
    bool m_drawn = false;
    int m_height = 0;
    int m_renders = 0;
};
