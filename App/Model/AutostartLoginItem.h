#pragma once

// Opening at log-in through the XDG autostart file
// "$XDG_CONFIG_HOME/autostart/com.brightfen.parlo.desktop". It counts as enabled when the file
// exists and does not say Hidden=true. Its Exec line passes "--login-item", which is how a
// launch at log-in is told later.

#include "Model/LoginItem.h"

#include <QString>

class AutostartLoginItem : public LoginItem
{
public:
    static inline const QString loginItemArgument = QStringLiteral("--login-item");

    // `executable`: the program the Exec line starts (this process's own by default).
    explicit AutostartLoginItem(QString executable = {});

    // The autostart file of the current user (XDG_CONFIG_HOME, else ~/.config).
    static QString filePath();

    bool isEnabled() const override;
    // Writes the file (0600, atomically) or removes it; throws TesselError with the reason.
    void setEnabled(bool on) override;

    // The file's text for a program path.
    static QString desktopEntry(const QString &executable);

private:
    QString m_executable;
};
