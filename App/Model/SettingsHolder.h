#pragma once

// The application's current settings and the one place they are assigned. Every window that
// reads or writes a setting holds this, not the application model: it reads `settings()`,
// assigns a changed copy with `set`, and follows `changed`. Main thread only.

#include "TesselSettings.h"

#include <QObject>

class SettingsHolder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TesselSettings settings READ settings WRITE set NOTIFY changed)

public:
    explicit SettingsHolder(TesselSettings settings, QObject *parent = nullptr);

    const TesselSettings &settings() const { return m_settings; }
    // Stores the value, emits `changed`, then `followUp`, both with the previous value. An
    // equal value is announced all the same: an assignment is what the followers react to.
    void set(TesselSettings settings);

signals:
    // The views follow this one.
    void changed(const TesselSettings &previous);
    // After every view has seen the new value: the application's change handler (storing,
    // sync, recogniser, formatter) runs here.
    void followUp(const TesselSettings &previous);

private:
    TesselSettings m_settings;
};
