#pragma once

#include "Style/Appearance.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <optional>

// The desktop's light or dark preference, read from the XDG desktop portal's setting
// org.freedesktop.appearance color-scheme (1 prefer dark, 2 prefer light) and followed while it
// changes. Until the portal answers, and when it does not answer within the time-out or has no
// preference, there is no preference. Main thread only.
class DesktopColorScheme : public QObject
{
    Q_OBJECT

public:
    // The instance on the session bus, asked once on first use.
    static DesktopColorScheme &shared();

    // Asks the portal on `bus` at once, without blocking; the answer arrives in the event loop.
    explicit DesktopColorScheme(const QDBusConnection &bus, int timeoutMilliseconds = 500,
                                QObject *parent = nullptr);

    std::optional<Appearance> preference() const { return m_preference; }
    // True once the portal answered or the question failed.
    bool settled() const { return m_settled; }

    // The portal's color-scheme value as a preference.
    static std::optional<Appearance> fromColorScheme(uint value);

signals:
    void changed(); // the preference changed
    void settledChanged();

private slots:
    void answered(const QDBusMessage &reply);
    void failed(const QDBusError &error);
    void settingChanged(const QDBusMessage &message);

private:
    void set(std::optional<Appearance> preference);

    QDBusConnection m_bus;
    std::optional<Appearance> m_preference;
    bool m_settled = false;
};
