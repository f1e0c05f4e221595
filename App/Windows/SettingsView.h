#pragma once

#include "Windows/SettingsParts.h"

#include <QWidget>

class MicrophonePicker;
class QSettings;
class QTabWidget;

// The settings window: the tabs General, Account and Output and, in developer mode, Models.
// Developer mode is decided once, when the view is made, and kept for its life.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    // The width the pages are laid out to unless one needs more.
    static constexpr int preferredWidth = 480;

    // Developer mode read now: the user-defaults Bool "developerMode" of the settings suite,
    // else whether Alt is held anywhere on the desktop at this moment.
    explicit SettingsView(const SettingsParts &parts, QWidget *parent = nullptr);
    // `microphonePicker`: the General tab's picker (none: one on the sound server).
    SettingsView(const SettingsParts &parts, bool developer,
                 MicrophonePicker *microphonePicker = nullptr, QWidget *parent = nullptr);

    // "developerMode" set in `defaults`, the command line's --developer, else Shift (or Alt, which
    // many window managers keep for themselves) among `modifiers`. Writes nothing.
    static bool developerMode(const QSettings &defaults, Qt::KeyboardModifiers modifiers);
    // Developer mode as it reads at this moment, for the settings suite `defaults` (may be null).
    static bool developerModeNow(const QSettings *defaults);
    // The command line asked for developer mode for this run.
    static void setDeveloperRequested(bool requested);

    bool developer() const { return m_developer; }
    QTabWidget *tabs() const { return m_tabs; }

    // The size the window takes with `room` (a screen's free area less the window's frame): as
    // wide as the widest page, as tall as the page shown.
    QSize fittedSize(QSize room);

    // Shows the window, in front and focused.
    void present();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Sizes the window to its pages, within the room its screen has.
    void fitToContent();
    void tabShown();

    const bool m_developer;
    QTabWidget *m_tabs;
};
