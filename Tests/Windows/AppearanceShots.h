#pragma once

#include "Style/AppColors.h"
#include "Support/WidgetRendering.h"

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

// Draws a widget in the light and the dark appearance and checks each picture: its width, a
// background of the appearance and enough text pixels apart from it. The pictures are kept in
// the folder PARLO_KEEP_SCREENSHOTS names, when set, as "<name>-light.png" and "<name>-dark.png".
inline void checkBothAppearances(QWidget &widget, const QString &name, QSize size,
                                 qint64 leastInk = 800)
{
    QTemporaryDir scratch;
    const QString keep = qEnvironmentVariable("PARLO_KEEP_SCREENSHOTS");
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        AppColors::forceAppearance(&widget, appearance);
        widget.resize(size);
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString file = name
            + (appearance == Appearance::dark ? QStringLiteral("-dark.png")
                                              : QStringLiteral("-light.png"));
        EXPECT_TRUE(image.save((keep.isEmpty() ? scratch.path() : keep) + u'/' + file));
        EXPECT_EQ(image.width() / image.devicePixelRatio(), size.width());
        const QColor background = image.pixelColor(image.width() - 4, image.height() - 4);
        EXPECT_EQ(background.lightness() < 128, appearance == Appearance::dark)
            << file.toStdString();
        EXPECT_GT(WidgetRendering::inkAgainst(image, background.lightness(), 90), leastInk)
            << file.toStdString();
    }
}
