#pragma once

// The desktop's own change notices behind the permission facts, so that the facts are checked
// when they may have changed instead of by the clock: the accessibility bus's status (its
// properties and the bus coming or going) and the X input devices (a keyboard added or taken
// away). Each notice calls the listener; main thread.

#include <QObject>
#include <functional>
#include <memory>

class AtSpiStatusWatch;
class QSocketNotifier;

class PermissionSignals : public QObject
{
    Q_OBJECT

public:
    explicit PermissionSignals(std::function<void()> changed);
    ~PermissionSignals() override;
    PermissionSignals(const PermissionSignals &) = delete;
    PermissionSignals &operator=(const PermissionSignals &) = delete;

private slots:
    void accessibilityChanged();

private:
    void openInputDevices();
    void readInputDevices();

    std::function<void()> m_changed;
    AtSpiStatusWatch *m_bus = nullptr;
    struct Display;
    std::unique_ptr<Display> m_display;
    QSocketNotifier *m_notifier = nullptr;
};
