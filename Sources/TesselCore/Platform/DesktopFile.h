#pragma once

// Installed desktop files ($XDG_DATA_HOME and $XDG_DATA_DIRS "applications" folders), looked up
// by desktop-file id as the desktop-entry specification lays out: "a-b" is "a-b.desktop" or
// "a/b.desktop". Reads small files with a size bound; any thread may call it.

#include "Platform/RunningApplications.h"

namespace DesktopFile {

// The file of the first folder that holds the id; none for an implausible id or no file.
std::optional<QString> find(const QString &id);
// The entry's Name in `locale` ("de_DE": Name[de_DE], then Name[de], then Name), its Icon and the
// file's path; none when the file has no [Desktop Entry] group.
std::optional<InstalledApplication> read(const QString &path, const QString &locale);

} // namespace DesktopFile
