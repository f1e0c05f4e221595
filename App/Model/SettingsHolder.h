#pragma once

// The application's current settings, the one place they are assigned and stored, and the one
// way to learn of a change. Every window that reads or writes a setting holds this, not the
// application model: it reads `settings()`, assigns a changed copy with `set`, and follows
// `changed`; every part of the model that reacts to a change follows `followUp`. Main thread
// only.

#include "TesselSettings.h"

#include <QObject>
#include <memory>

class SettingsStore;

class SettingsHolder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TesselSettings settings READ settings WRITE set NOTIFY changed)

public:
    // Each assignment is written to `store` (none: kept in memory only).
    explicit SettingsHolder(TesselSettings settings, std::shared_ptr<SettingsStore> store = nullptr,
                            QObject *parent = nullptr);
    ~SettingsHolder() override;

    const TesselSettings &settings() const { return m_settings; }
    // Keeps and stores the value (stored, or its failure noted, by the time this returns), then
    // emits `changed`, then `followUp`, both with the previous value. An equal value is
    // announced all the same: an assignment is what the followers react to.
    void set(TesselSettings settings);

signals:
    // The views follow this one.
    void changed(const TesselSettings &previous);
    // After every view has seen the new value: the model's parts react here (controller, sync,
    // recogniser, formatter, permissions, bar, history retention, microphone, account). They are
    // called in the order they connected, and the order matters: the application model connects
    // the account first, because its follow-up may assign again (a server change forgets the
    // account e-mail), and that assignment is announced at once, inside this one; so the parts
    // after the account see only the value it left, once for each assignment.
    void followUp(const TesselSettings &previous);

private:
    TesselSettings m_settings;
    const std::shared_ptr<SettingsStore> m_store;
};
