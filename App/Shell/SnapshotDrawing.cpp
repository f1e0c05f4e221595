#include "Shell/SnapshotDrawing.h"

#include <QDir>
#include <QEventLoop>
#include <QPixmap>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

namespace SnapshotDrawing {

namespace {

void settle()
{
    QEventLoop loop;
    QTimer::singleShot(settleMs, &loop, &QEventLoop::quit);
    loop.exec();
}

void fill(QWidget &widget, const QColor &colour)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, colour);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

} // namespace

QImage render(const SnapshotPicture &picture, Appearance appearance)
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

    window->resize(picture.size);
    window->setFixedSize(picture.size);
    window->show();
    window->layout()->activate();
    settle();
    return window->grab().toImage();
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
