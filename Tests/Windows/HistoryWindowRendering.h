#pragma once

#include "Style/AppColors.h"
#include "Support/WidgetRendering.h"
#include "Windows/HistoryView.h"
#include "Windows/HistoryWindow.h"

#include <QApplication>
#include <QImage>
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
    // Text antialiasing gives several colours; the title, figures and rows give ink.
    EXPECT_GT(WidgetRendering::colourCount(image), 50);
    EXPECT_GT(WidgetRendering::inkAgainst(image, background.lightness(), 60), 3000);
    return image;
}
