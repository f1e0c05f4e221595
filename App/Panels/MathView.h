#pragma once

// Typeset LaTeX as a picture: the shared formula renderer (one web page kept loaded for the
// whole process) typesets the content and hands back an image, which this view paints. A
// picture is painted at once when the view shows, grabs like any widget (snapshots), and needs
// no web view of its own. Changes are coalesced: the first at once, later ones 120 ms after the
// last change.
//
// A formula wider than the view shrinks to fit, down to `smallestScale`; one wider still is
// typeset again at full size, broken after its relations and operators at the view's width.
//
// Until the picture is there the view's place stays empty; when it is still not there after
// `fallbackDelayMs` (the renderer is still starting), the content stands in as readable Unicode
// text, whole, and the picture replaces it when it comes. Only content the renderer refuses
// (KaTeX cannot typeset it, or it is never sent there) keeps the readable text. The readable
// text is read by KaTeX away from the main thread.
//
// The content is either one formula (inline or display) or prose whose inline formulas sit
// between single dollar signs. Main thread only.

#include "Platform/MathImageRenderer.h"

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

class PanelLabel;

class MathView : public QWidget
{
    Q_OBJECT

public:
    // Typesets a content: the LaTeX, display mode, prose, the width prose wraps at (points) and
    // the pixels per point. By default the shared renderer in the cards' ink.
    using Renderer = std::function<QCoro::Task<MathImageRenderer::Image>(
        QString latex, bool displayMode, bool isProse, double width, double scale,
        CancelToken cancel)>;

    explicit MathView(QWidget *parent = nullptr, Renderer render = {});
    MathView(const QString &latex, bool displayMode, bool isProse, QWidget *parent = nullptr,
             Renderer render = {});
    ~MathView() override;

    static constexpr int displayMinimum = 40;
    static constexpr int inlineMinimum = 22;
    static constexpr int debounceMs = 120;
    // The readable text shows whole; only a pathological one is cut, after this many lines.
    static constexpr int fallbackLines = 12;
    static constexpr int fallbackDelayMs = 2500;
    // A picture wider than the view shrinks to fit, but not below this; a formula that would
    // need less breaks into lines instead.
    static constexpr double smallestScale = 0.6;
    // Prose wraps at this width until the view has its own.
    static constexpr int defaultWidth = 428;
    // A render still running after this long is given up (the renderer's own limit is longer),
    // and tried once more while the readable text stands in; the wait for the renderer counts.
    static constexpr double renderLimitSeconds = 15;
    static constexpr int renderTries = 2;
    // The warm-up starts the renderer's process and its web engine, which takes long on a busy
    // computer; given up, it would leave the first card to start it again.
    static constexpr double warmUpLimitSeconds = 60;
    // Longer contents are not typeset; the readable text shows.
    static constexpr qsizetype maximumLength = 100'000;

    // Shows new content (the same content again changes nothing).
    void setContent(const QString &latex, bool displayMode, bool isProse);
    QString latex() const { return m_wanted.latex; }
    bool displayMode() const { return m_wanted.displayMode; }
    bool isProse() const { return m_wanted.isProse; }

    // The picture of the current content is shown.
    bool isDrawn() const { return m_shown == Shown::picture; }
    // The current content shows: its picture, or its readable text (refused, or standing in
    // while the renderer is late; the picture replaces it when it comes).
    bool isSettled() const;
    // The readable text stands in until the picture comes.
    bool isStandingIn() const { return m_shown == Shown::standIn; }
    // The picture as painted, in points, and its scale (1: full size).
    QSizeF drawnSize() const;
    double drawnScale() const { return pictureScale(); }
    // The formula is typeset in lines, broken at the view's width.
    bool isWrapped() const { return m_wrap; }
    // The picture's height as painted, rounded up and padded (ceil(h) + 2); 0 before.
    int reportedHeight() const { return m_height; }
    // The view's height: the larger of the minimum and what it shows.
    int viewHeight() const;
    // Pictures asked of the renderer.
    int renders() const { return m_renders; }
    // A drawing is scheduled and has not started yet.
    bool renderPending() const { return m_pending.isActive(); }
    // KaTeX has read the current content into its readable text.
    bool isRead() const { return m_readingDone; }
    // The readable text shown when no picture comes; empty until KaTeX has read it.
    QString fallbackText() const;
    bool fallbackVisible() const;
    const QImage &picture() const { return m_picture; }

    // Typesets a small formula with the shared renderer, so that its page is loaded and its
    // fonts are in before the first result: that result's card is then as quick as the later
    // ones. Nothing happens when `owner` has gone by then.
    static void warmUp(QObject *owner);
    // The readable stand-in for a content (calls KaTeX; any thread).
    static QString readable(const QString &latex, bool isProse);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Each new picture's height as the view uses it (ceil(h) + 2).
    void heightReported(int height);
    // The current content has reached its final form (picture or readable text).
    void settled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Content
    {
        QString latex;
        bool displayMode = false;
        bool isProse = false;
        bool operator==(const Content &) const = default;
    };
    // `text`: the readable text, for good; `standIn`: until the picture comes.
    enum class Shown { nothing, picture, text, standIn };

    void renderWanted();
    void pictureArrived(quint64 generation, const MathImageRenderer::Image &image);
    void renderFailed(quint64 generation);
    void renderMissed(quint64 generation);
    void renderLost(quint64 generation);
    // The readable text stands in (unless something shows) while the content is asked again.
    void tryAgain();
    void showPicture(QImage picture, QSizeF size);
    void showText(Shown how = Shown::text);
    void readingArrived(quint64 generation, const QString &text);
    void refreshLayout();
    double pictureScale() const;
    double renderWidth() const;
    double availableWidth() const;
    // A formula whose one-line picture is `lineWidth` points wide needs breaking into lines.
    bool needsWrap(double lineWidth) const;

    Renderer m_render;
    PanelLabel *m_fallback;
    QTimer m_pending;
    QTimer m_fallbackDelay;
    Content m_wanted;
    bool m_hasWanted = false;
    quint64 m_generation = 0; // one per content
    Shown m_shown = Shown::nothing;
    bool m_readingDone = false;
    std::optional<quint64> m_rendered; // the generation last asked of the renderer
    double m_renderedWidth = 0;
    QImage m_picture; // the latest picture, kept while the next content is drawn
    QSizeF m_pictureSize; // in points
    // The current formula's picture on one line, while the one broken into lines is drawn.
    QImage m_line;
    QSizeF m_lineSize;
    bool m_wrap = false; // the current formula is typeset in lines
    int m_misses = 0; // renders of the current content that ran out of time
    int m_losses = 0; // renders of the current content whose renderer process ended
    int m_height = 0;
    int m_renders = 0;
};
