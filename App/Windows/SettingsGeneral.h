#pragma once

#include "TesselSettings.h"
#include "Windows/SettingsParts.h"

#include <QWidget>

class MicrophonePicker;
class QCheckBox;
class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

// The "General" tab of the settings window: six sections (hotkeys, language, microphone,
// history, startup, inserting), every control bound to the settings, the login item, the history
// store or the bar.
class GeneralSettings : public QWidget
{
    Q_OBJECT

public:
    // `microphonePicker`: the picker of the Microphone section (none: one on the sound server).
    explicit GeneralSettings(SettingsParts parts, MicrophonePicker *microphonePicker = nullptr,
                             QWidget *parent = nullptr);

    // The language rows: label shown, code stored.
    static const QList<std::pair<QString, QString>> &languages();

    bool confirmingClear() const { return m_confirmingClear; }
    // The clear-history confirmation while it shows.
    QMessageBox *clearDialog() const { return m_clearDialog; }

private:
    QWidget *hotkeys();
    QWidget *language();
    QWidget *microphone(MicrophonePicker *picker);
    QWidget *history();
    QWidget *startup();
    QWidget *inserting();
    QCheckBox *boundSwitch(const QString &label, bool TesselSettings::*field);
    void confirmClear();
    void followBar();
    void followLoginItem();

    SettingsParts m_parts;
    bool m_confirmingClear = false;
    QMessageBox *m_clearDialog = nullptr;
    QCheckBox *m_loginSwitch = nullptr;
    QLabel *m_loginError = nullptr;
    QWidget *m_barRow = nullptr;
    QPushButton *m_barReset = nullptr;
};
