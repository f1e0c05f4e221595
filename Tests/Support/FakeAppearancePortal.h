#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

// The desktop portal's Settings interface on a session bus, answering only the appearance
// colour scheme the test sets; `change` sends SettingChanged as the portal does.
class FakeAppearancePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Registers the portal's name and object on `bus`; `registered` tells whether it could.
    explicit FakeAppearancePortal(QDBusConnection bus, uint colorScheme);
    ~FakeAppearancePortal() override;

    bool registered() const { return m_registered; }
    int reads = 0;

    void change(uint colorScheme);

public slots:
    QDBusVariant Read(const QString &nameSpace, const QString &key);

signals:
    void SettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    QDBusConnection m_bus;
    uint m_colorScheme;
    bool m_registered = false;
};
