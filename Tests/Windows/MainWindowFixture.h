#pragma once

// The application model built from the shared doubles, for the main window and its pages, with
// helpers to put it into a state and to render a widget to a PNG in the run's own folder.

#include "Shell/AppModelFixture.h"
#include "Store/HistoryStore.h"
#include "Style/AppColors.h"
#include "Style/ParloStyle.h"
#include "Support/WidgetRendering.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

class MainWindowFixture : public AppModelFixture
{
protected:
    // Permissions as given, hotkeys started and the speech model ready.
    AppModel &makeReady()
    {
        make();
        model->permissions().refresh();
        model->speechModel().load();
        clock->advance(loadSeconds);
        EXPECT_EQ(model->speechModel().state(), ModelState::ready());
        return *model;
    }

    DictationRecord storedRecord(const QString &output, qint64 secondsBeforeNow, int words = 3)
    {
        DictationRecord r;
        r.id = QUuid::createUuid();
        r.date = clock->date().addSecs(-secondsBeforeNow);
        r.mode = DictationMode::dictate;
        r.transcript = QStringList(words, QStringLiteral("word")).join(QLatin1Char(' '));
        r.output = output;
        model->history()->append(r);
        return r;
    }

    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    // The application's own style, which draws the focus rings and names the controls.
    static void useParloStyle()
    {
        if (!qobject_cast<ParloStyle *>(QApplication::style()))
            QApplication::setStyle(new ParloStyle);
    }

    // Shows `window` in front of the others, active, as a click on it would.
    static void showActive(QWidget &window)
    {
        window.show();
        window.raise();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
        settle();
    }

    // Renders `widget` at `size` in `appearance` to `path` and checks that it holds text.
    static QImage render(QWidget &widget, QSize size, Appearance appearance, const QString &path)
    {
        AppColors::forceAppearance(&widget, appearance);
        widget.resize(size);
        widget.show();
        settle();
        const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        EXPECT_EQ(image.size() / image.devicePixelRatio(), size);
        const QColor background = image.pixelColor(image.width() - 4, image.height() - 4);
        EXPECT_GT(WidgetRendering::colourCount(image), 50) << path.toStdString();
        EXPECT_GT(WidgetRendering::inkAgainst(image, background.lightness(), 60), 3000)
            << path.toStdString();
        EXPECT_EQ(background.lightness() < 128, appearance == Appearance::dark)
            << path.toStdString();
        return image;
    }
};
