#pragma once

// The windows at the desktop's scale, light and dark, with their pictures saved under the scale's
// name (CTest runs them again at scale 2), and the Tab chain from the focused widget.

#include "SettingsFixture.h"

#include "Support/TestHome.h"
#include "Windows/WindowFit.h"

#include <QApplication>
#include <QTest>

namespace WindowFitTesting {

inline constexpr std::pair<Appearance, const char *> appearances[]
    = {{Appearance::light, "light"}, {Appearance::dark, "dark"}};

inline QString scaleName()
{
    return qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
        ? QStringLiteral("scale") + qEnvironmentVariable("QT_SCALE_FACTOR")
        : QStringLiteral("scale1");
}

inline QRect inWindow(const QWidget *widget)
{
    return {widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()};
}

inline void save(QWidget &window, const QString &name)
{
    const QImage image = window.grab().toImage();
    EXPECT_TRUE(
        image.save(TestHome::picturePath(QStringLiteral("fit-%1-%2.png").arg(name, scaleName()))));
}

class WindowFitTest : public SettingsFixture
{
protected:
    void SetUp() override { useParloStyle(); }

    // The widgets that take the focus in turn from the one that has it, as Tab moves it.
    static QList<QWidget *> tabChain(QWidget &window, int steps)
    {
        QList<QWidget *> chain;
        for (int i = 0; i < steps; ++i) {
            QWidget *focused = QApplication::focusWidget();
            if (!focused)
                break;
            chain << focused;
            QTest::keyClick(focused, Qt::Key_Tab);
            settle();
        }
        Q_UNUSED(window);
        return chain;
    }
};

} // namespace WindowFitTesting
