#pragma once

// What the user has allowed, as the application keeps it: the microphone, Accessibility and
// whether the talk key's source runs (the keys need Accessibility). It reads the permissions
// away from the main thread, one check at a time, at launch, whenever the desktop says
// something changed, and by the clock (often without the desktop's notices, rarely with them).
// It starts the hotkey source when trust comes and stops it when trust goes, and starts it again
// when the keys in the settings change. The windows that show or ask for a permission hold this,
// not the application model. Main thread only.

#include "Support/Async.h"

#include <QObject>
#include <memory>

class Clock;
class HotkeyProvider;
class Permissions;
class RepeatingTimer;
class SettingsHolder;
struct PermissionFacts;
struct TesselSettings;

class PermissionsModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY microphoneGrantedChanged)
    Q_PROPERTY(
        bool accessibilityGranted READ accessibilityGranted NOTIFY accessibilityGrantedChanged)
    Q_PROPERTY(bool hotkeysActive READ hotkeysActive NOTIFY hotkeysActiveChanged)
    Q_PROPERTY(bool known READ known NOTIFY knownChanged)

public:
    // Between two permission checks by the clock: without the desktop's change notices, and
    // with them (a safety net for what they miss).
    static constexpr double permissionCheckSeconds = 2;
    static constexpr double noticedPermissionCheckSeconds = 60;

    // `permissions` and `hotkeys` may be null (nothing is checked, no key is heard). Nothing is
    // read until `launch`.
    PermissionsModel(std::shared_ptr<Permissions> permissions,
                     std::shared_ptr<HotkeyProvider> hotkeys, SettingsHolder &settings,
                     std::shared_ptr<Clock> clock, QObject *parent = nullptr);
    ~PermissionsModel() override;

    bool microphoneGranted() const { return m_microphoneGranted; }
    bool accessibilityGranted() const { return m_accessibilityGranted; }
    bool hotkeysActive() const { return m_hotkeysActive; }
    // False until the first check has answered: what the first window is depends on it.
    bool known() const { return m_known; }
    // The permissions adapter reports the desktop's changes (after `watch`).
    bool hearsNotices() const { return m_hearsNotices; }

    // The first check, and the hotkey source started whether trust is known yet or not: a
    // second start would drop a talk key held meanwhile, and its release with it.
    void launch();
    // Checks on the desktop's notices and by the clock from now on.
    void watch();
    // Without an adapter nothing is ever checked: the facts as they stand count as known (at the
    // end of launch). With one, nothing.
    void settleUnchecked();
    // Reads both permissions away from the main thread and applies them when the answer is in;
    // nothing new starts while a check is still running.
    void refresh();
    // Starts the hotkey source with the settings' keys; hotkeysActive says whether it runs.
    void startHotkeys();
    // Switches Accessibility on where the desktop allows it, else opens the desktop's settings.
    void openAccessibilitySettings();
    // Asks for the microphone; checks again once the answer is in.
    void requestMicrophone();

signals:
    void microphoneGrantedChanged();
    void accessibilityGrantedChanged();
    void hotkeysActiveChanged();
    // Once, when the first check has answered (or at settleUnchecked without an adapter).
    void knownChanged();

private:
    void apply(const PermissionFacts &facts);
    void setKnown();
    void settingsChanged(const TesselSettings &previous);
    void setMicrophoneGranted(bool granted);
    void setAccessibilityGranted(bool granted);
    void setHotkeysActive(bool active);

    std::shared_ptr<Permissions> m_permissions;
    std::shared_ptr<HotkeyProvider> m_hotkeys;
    SettingsHolder &m_settings;
    std::shared_ptr<Clock> m_clock;

    bool m_microphoneGranted = false;
    bool m_accessibilityGranted = false;
    bool m_hotkeysActive = false;
    bool m_known = false;
    bool m_hearsNotices = false;
    std::unique_ptr<RepeatingTimer> m_watch;
    Job m_check;
};
