#include "Shell/SnapshotDrawing.h"

#include "Panels/MathView.h"
#include "Platform/MathImageClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QPixmap>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <memory>

namespace SnapshotDrawing {

namespace {

void settle(int ms = settleMs)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds or `ms` have passed.
template<typename F> void waitFor(F done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        settle(25);
}

// Waits until every formula shown in `content` is typeset or shows its readable text; tells
// whether all of them are typeset.
bool formulasDrawn(const QWidget &content)
{
    const auto visible = [&] {
        QList<const MathView *> views;
        for (const MathView *view : content.findChildren<MathView *>())
            if (view->isVisibleTo(&content))
                views.append(view);
        return views;
    };
    waitFor(
        [&] {
            const QList<const MathView *> views = visible();
            return std::all_of(views.cbegin(), views.cend(),
                               [](const MathView *view) { return view->isSettled(); });
        },
        formulaWaitMs);
    const QList<const MathView *> views = visible();
    return std::all_of(views.cbegin(), views.cend(),
                       [](const MathView *view) { return view->isDrawn(); });
}

void fill(QWidget &widget, const QColor &colour)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, colour);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

} // namespace

namespace {

QImage renderOnce(const SnapshotPicture &picture, Appearance appearance, bool &formulasTypeset)
{
    // A top-level window of the picture's size that is laid out and painted but never mapped.
    auto window = std::make_unique<QWidget>();
    window->setAttribute(Qt::WA_DontShowOnScreen);
    AppColors::forceAppearance(window.get(), appearance);
    if (picture.backdrop == SnapshotBackdrop::window)
        fill(*window, AppColors::palette(appearance).color(QPalette::Window));
    else
        window->setAttribute(Qt::WA_TranslucentBackground);

    auto *outer = new QVBoxLayout(window.get());
    outer->setContentsMargins(0, 0, 0, 0);
    auto *backdrop = new QWidget(window.get());
    auto *inner = new QVBoxLayout(backdrop);
    inner->setContentsMargins(0, 0, 0, 0);
    QWidget *content = picture.content ? picture.content() : nullptr;
    if (!content)
        return {};
    const QSize size = picture.size.isValid() ? picture.size : content->size();
    content->setParent(backdrop);
    // A content taken out of another window (a settings tab) may have been hidden there.
    content->show();
    // The content's own palette: the backdrop colour below must not reach it.
    AppColors::forceAppearance(content, appearance);
    Qt::Alignment align = Qt::AlignCenter;
    if (picture.fit == SnapshotFit::fill) {
        content->setMinimumSize(0, 0);
        content->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        align = {};
    }
    inner->addWidget(content, 0, align);
    if (picture.backdrop == SnapshotBackdrop::bar) {
        fill(*backdrop, barBackdrop);
        outer->addWidget(backdrop, 0, align);
    } else {
        outer->addWidget(backdrop);
    }

    window->resize(size);
    window->setFixedSize(size);
    window->show();
    window->layout()->activate();
    settle();
    formulasTypeset = formulasDrawn(*content);
    // A formula's picture changes the content's height: one more pass lays it out.
    window->layout()->activate();
    settle(50);
    return window->grab().toImage();
}

} // namespace

QImage render(const SnapshotPicture &picture, Appearance appearance)
{
    bool formulasTypeset = true;
    QImage image = renderOnce(picture, appearance, formulasTypeset);
    if (formulasTypeset)
        return image;
    // The first formula of the run may wait for the web engine to start longer than a view
    // waits for its picture; once the renderer is free and warm the picture is drawn again.
    waitForRenderer(formulaWaitMs);
    return renderOnce(picture, appearance, formulasTypeset);
}

void waitForRenderer(int ms)
{
    waitFor([] { return !MathImageClient::shared().isBusy(); }, ms);
}

int draw(const SnapshotPicture &picture, const QDir &folder)
{
    int written = 0;
    for (const AppearanceName &entry : appearances) {
        const QImage image = render(picture, entry.appearance);
        if (image.isNull())
            continue;
        QSaveFile file(folder.filePath(picture.baseName + QLatin1Char('-')
                                       + QLatin1String(entry.name) + QStringLiteral(".png")));
        if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit())
            continue;
        ++written;
    }
    return written;
}

} // namespace SnapshotDrawing
