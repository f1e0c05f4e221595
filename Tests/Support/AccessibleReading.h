#pragma once

// What another application shows to assistive technology, read over the headless desktop's
// AT-SPI bus through the product's own AT-SPI thread: the text of the field that has the
// keyboard focus, and the announcements a screen reader would speak.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace AccessibleReading {

// The whole text of the focused element of process `pid`; none without one or without text.
std::optional<QString> focusedText(qint64 pid);

// Runs `work` on the product's AT-SPI thread and waits for it. libatspi is not thread-safe: a
// test that steers an application with AccessibleApp in a process whose AT-SPI thread runs
// (any reading above) does so in here, never from its own thread.
void onAtSpiThread(const std::function<void()> &work);

// While it exists: a screen reader is said to run (org.a11y.Status ScreenReaderEnabled), and
// every notification an application shows is collected by its name.
class Announcements
{
public:
    Announcements();
    ~Announcements();
    Announcements(const Announcements &) = delete;
    Announcements &operator=(const Announcements &) = delete;

    bool listening() const;
    QStringList heard() const;

    struct State;

private:
    std::shared_ptr<State> m;
};

} // namespace AccessibleReading
