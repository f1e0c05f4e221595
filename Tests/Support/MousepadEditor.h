#pragma once

// Mousepad on a new file, the editor the desktop cases dictate into, with its text view read
// back over the accessibility bus as a screen reader would read it.

#include "Support/DesktopApplication.h"

#include <QString>
#include <chrono>
#include <optional>

class MousepadEditor : public DesktopApplication
{
public:
    // Starts Mousepad on `file` (which need not exist); `ready()` once its window is up.
    explicit MousepadEditor(const QString &file);

    // Activates the window and waits (10 s at most) until its text view is on the bus.
    bool focusText();
    // The focused text view's whole text; none while it cannot be read.
    std::optional<QString> text() const;
    // Waits (`limit` at most) until the text is `expected`; gives the text then, "?" when it
    // could not be read.
    QString waitForText(const QString &expected,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
};
