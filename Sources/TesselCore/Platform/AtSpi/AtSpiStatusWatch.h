#pragma once

// Notices of the accessibility bus's switches (AtSpiStatus): `changed` follows every change of
// its properties (IsEnabled, ScreenReaderEnabled) and the bus coming or going. Main thread.

#include <QObject>

class QDBusServiceWatcher;

class AtSpiStatusWatch : public QObject
{
    Q_OBJECT

public:
    explicit AtSpiStatusWatch(QObject *parent = nullptr);
    ~AtSpiStatusWatch() override;

signals:
    void changed();

private slots:
    void propertiesChanged();

private:
    QDBusServiceWatcher *m_bus = nullptr;
};
