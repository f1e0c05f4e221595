#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The application's desktop file and icon in the user's data folder, so that the desktop lists
// Parlo, launching it again reaches the running instance, and parlo: addresses (web sign-in)
// come back to it.
namespace DesktopEntry {

inline const QString fileName = QStringLiteral("com.brightfen.parlo.desktop");
inline const QString iconName = QStringLiteral("com.brightfen.parlo");
// The sizes of the drawn icons in the theme's hicolor folders, beside the scalable one.
inline constexpr int iconSizes[] = {48, 64, 128, 256};

// The desktop file for this executable; nothing when its path cannot be written in an Exec line
// (control characters).
std::optional<QByteArray> desktopFileText(const QString &executable);

// An argument of an Exec line: quoted, with the characters the format reserves escaped.
QString execArgument(const QString &argument);

// Writes the desktop file and the icons (icons/hicolor) under `dataHome` ($XDG_DATA_HOME) when
// they are missing or differ; a desktop file for another executable path is replaced. Failures
// leave things as they were.
void install(const QString &dataHome, const QString &executable);

} // namespace DesktopEntry
