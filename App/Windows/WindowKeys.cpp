/*
 * Gives a window one QShortcut for each closing key: Ctrl+W, plus Escape on request. The shortcuts
 * are the widget's children and, with the window context, work wherever the focus is in its
 * window.
 */
#include "Windows/WindowKeys.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace WindowKeys {

void closeWithKeys(QWidget *window, Escape escape)
{
    QList<QKeySequence> keys {QKeySequence(Qt::CTRL | Qt::Key_W)};
    if (escape == Escape::closes)
        keys << QKeySequence(Qt::Key_Escape);
    for (const QKeySequence &each : keys) {
        auto *shortcut = new QShortcut(each, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, [window] {
            // The shortcut's widget may be a page inside the window.
            window->window()->close();
        });
    }
}

} // namespace WindowKeys
