#pragma once

#include "Style/AppColors.h"
#include "Windows/HistoryView.h"
#include "Windows/HistoryWindow.h"

#include <QApplication>
#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

// Renders a History window in one appearance to a PNG in the run's own folder and checks what the
// image must hold: its size, pixels that are not background and a background of the appearance.
inline QImage renderHistoryWindow(HistoryWindow &window, Appearance appearance, const QString &path)
{
    AppColors::forceAppearance(&window, appearance);
    window.resize(720, 520);
    window.show();
    window.view()->reload();
    // Let the layouts settle, as they would before the window's first frame.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(720, 520));

    const QColor background = image.pixelColor(image.width() / 2, image.height() - 4);
    EXPECT_EQ(AppColors::appearanceOf(AppColors::palette(appearance)),
              background.lightness() < 128 ? Appearance::dark : Appearance::light);
    QSet<QRgb> colours;
    qint64 ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            colours.insert(pixel);
            if (qAbs(qGray(pixel) - background.lightness()) > 60)
                ++ink;
        }
    EXPECT_GT(colours.size(), 50); // text antialiasing, several colours
    EXPECT_GT(ink, 3000); // title, figures and rows
    return image;
}
