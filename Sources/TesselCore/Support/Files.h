#pragma once

// Files and folders: atomic whole-file writes and the XDG folders that stand for the
// Application Support, caches and preferences folders.

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <optional>

namespace Files {

constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions privateFolder
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Writes the whole file through a temporary file that replaces the old one; false on failure.
// A new file gets `permissions`; an existing file keeps its own.
bool writeAtomically(const QString &path, const QByteArray &data,
                     QFileDevice::Permissions permissions = privateFile);
// The whole file, or nothing when it is missing or cannot be read.
std::optional<QByteArray> read(const QString &path);
// Creates the folder and missing parents; new folders get `permissions`.
bool ensureFolder(const QString &path, QFileDevice::Permissions permissions = privateFolder);

QString applicationSupportFolder(); // $XDG_DATA_HOME, default ~/.local/share
QString cachesFolder(); // $XDG_CACHE_HOME, default ~/.cache
QString preferencesFolder(); // $XDG_CONFIG_HOME, default ~/.config

} // namespace Files
