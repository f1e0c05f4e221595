#pragma once

// Formula images: KaTeX typesets the LaTeX in a web page that is never shown, the typeset box is
// printed to a one-page PDF of exactly its size, and the PDF is drawn into a PNG at the chosen
// scale.

#include "Support/AsyncCancel.h"
#include "Support/AsyncTurn.h"
#include "Support/Error.h"

#include <QByteArray>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class QImage;
class QMimeData;

class MathImageRenderer
{
public:
    struct Image
    {
        QByteArray png; // drawn at the requested scale
        QSizeF size; // the typeset box in points, each side rounded up to a whole point
        // Made where the picture was drawn, off the main thread, so that nobody decodes or
        // scales it there: the picture of `png`, and a PNG of it at `size` for the clipboard.
        // Either may be missing (an Image made elsewhere); then `png` serves.
        std::shared_ptr<const QImage> picture {};
        QByteArray pointSizedPng {};
    };

    class RenderError : public TesselError
    {
    public:
        // rendererLost: the process drawing it ended during the render, which says nothing of
        // the formula: it may be drawn by the next one.
        enum class Kind { renderFailed, resourcesMissing, rendererLost };

        static RenderError renderFailed(const QString &reason);
        static RenderError rendererLost(const QString &reason);
        static RenderError resourcesMissing();

        Kind kind() const { return m_kind; }
        const QString &reason() const { return m_reason; }
        QString description() const override;

    private:
        RenderError(Kind kind, const QString &reason) : m_kind(kind), m_reason(reason) { }
        Kind m_kind;
        QString m_reason;
    };

    // The web engine's own failure to load the page.
    class LoadError : public TesselError
    {
    public:
        explicit LoadError(const QString &message) : m_message(message) { }
        QString description() const override { return m_message; }

    private:
        QString m_message;
    };

    // How a picture for the application's own views differs from a pasted formula: its ink, its
    // padding, and a width that prose (text whose formulas sit between single dollar signs)
    // wraps at, or that a formula breaks at after a relation or an operator. The default is the
    // pasted formula's look.
    struct Look
    {
        QString colour = QStringLiteral("#000");
        QString padding = QStringLiteral("4px 6px");
        bool prose = false;
        double width = 0; // lines are at most this many points; 0: a formula on one line

        bool operator==(const Look &) const = default;
    };

    // Where the KaTeX copy comes from; the default is KaTeXWebPage::folder.
    using FolderSource = std::function<std::optional<QString>()>;

    MathImageRenderer();
    explicit MathImageRenderer(FolderSource folder);
    ~MathImageRenderer();
    MathImageRenderer(const MathImageRenderer &) = delete;
    MathImageRenderer &operator=(const MathImageRenderer &) = delete;

    // The longest LaTeX drawn (characters): the page's memory grows with the formula, and this
    // keeps a render's peak across its processes bounded (MathImageRendererBenchmark measures
    // it).
    static const qsizetype maxLatexLength;

    // Main thread only. Fails with RenderError, LoadError, or Cancelled when `cancel` fires. A
    // page whose process ends, or a render longer than the time limit, fails the render at once
    // with that reason. Renders run one at a time on one kept page; a render that comes while
    // another runs waits. A render that is cancelled or ends by its limit leaves the page, and
    // its load when it is still loading, to the next render; only a page whose process ended,
    // or one loaded page on which the limit ended `overrunsBeforeNewPage` renders in a row, is
    // given up for a new one (in a new web process).
    QCoro::Task<Image> render(QString latex, bool displayMode, double fontSize, double scale,
                              CancelToken cancel = {});
    QCoro::Task<Image> render(QString latex, bool displayMode, double fontSize, double scale,
                              Look look, CancelToken cancel = {});

    static constexpr int overrunsBeforeNewPage = 2;

    // Makes the page ready as the first render would (the KaTeX copy, the web engine's start and
    // a page loaded with KaTeX), holding the renders that come meanwhile before their time
    // limit starts. No limit ends it: whoever starts it bounds the process. Never fails: a page
    // not made ready is made by the next render.
    QCoro::Task<> warmUp();

    // The longest a render may take once it has its turn, a page's load included (the load goes
    // on when the limit ends the render); 0 (the default): no limit.
    void setTimeLimit(double seconds);

    // True while the page is being made ready: the KaTeX copy, the web engine's start, the page
    // file and its load, also when the render that began it has given up.
    bool isLoadPending() const;
    // True while a render runs (others may be waiting for their turn).
    bool isBusy() const { return m_viewTurn.taken(); }

    // The HTML page that typesets `latex` into the element "out".
    static QString renderingPage(const QString &latex, bool displayMode, double fontSize);
    // The script that typesets a content with a look into a loaded rendering page, as that
    // page would; prose pieces go in as text nodes, their formulas through KaTeX.
    static QString retypesetScript(const QString &latex, bool displayMode, double fontSize,
                                   const Look &look);

    // "text/html" with the image inline (Base64) and the LaTeX as alt text, and "image/png" at
    // one pixel per point when that copy can be made.
    static std::unique_ptr<QMimeData> pasteboardItem(const Image &image, const QString &latex);

    // The rendering pages alive in the process (each renderer keeps at most one).
    static int livePages();
    // The rendering pages this renderer has made, each in a web process of its own.
    int pagesMade() const { return m_pagesMade; }

private:
    struct View;
    using Retired = std::vector<std::shared_ptr<View>>;

    // Gives up the kept page; the next render makes a new one.
    void retireView();
    // The KaTeX folder, copied on the first render.
    QCoro::Task<QString> preparedFolder(CancelToken cancel);
    // The kept page; a new one (the web engine started first) when there is none or its
    // process ended.
    QCoro::Task<View *> keptView(CancelToken cancel);
    // Loads `html` (the formula of `render`) into the page unless a load is under way, and
    // waits for the load.
    QCoro::Task<> loadPage(View &view, QString folder, QString html, quint64 render,
                           CancelToken cancel);
    // Loads or retypes the formula into the page and waits for its fonts.
    QCoro::Task<> typeset(View &view, QString folder, QString latex, bool displayMode,
                          double fontSize, Look look, CancelToken cancel);
    // Prints the page clipped to `size` and draws the picture at `scale`.
    QCoro::Task<Image> print(View &view, QSizeF size, double scale, CancelToken cancel);

    FolderSource m_folder;
    std::optional<QString> m_preparedFolder; // asked once, off the main thread
    int m_pendingLoads = 0;
    int m_pagesMade = 0;
    // The page renders load into, kept between renders so that its web process stays warm; a
    // render that overlaps another waits for its turn.
    std::shared_ptr<View> m_view;
    // Given-up pages that still print: freed once their print answers.
    std::shared_ptr<Retired> m_retired = std::make_shared<Retired>();
    // One render at a time on the one warm page: a second page would start a cold web process
    // and load KaTeX again, which is what keeping the page saves.
    AsyncTurn m_viewTurn;
    double m_timeLimit = 0;
};
