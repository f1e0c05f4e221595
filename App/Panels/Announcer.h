#pragma once

// Speaks a short text through the screen reader: what the floating bar and cards show changes
// without any action of the user, so a screen reader would not read it by itself.
//
// AT-SPI has no announcement that Qt 6.4 can send, so the text goes out as a notification: an
// accessible object of role Notification on one of our windows takes the text as its name and
// is reported as shown (object:state-changed:showing), which screen readers speak as it comes.
// Nothing is sent when no screen reader runs (org.a11y.Status ScreenReaderEnabled false) or
// when the application has no window. Main thread only.

#include <QString>

class QWidget;

namespace Announcer {

void say(const QString &text);

// Whether a screen reader runs, asked of the accessibility bus (bounded to half a second).
bool screenReaderRunning();
// The window that carries the announcement: the active window, else the first shown one, else
// the first of all; null without any.
QWidget *window();

} // namespace Announcer
