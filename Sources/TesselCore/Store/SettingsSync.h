#pragma once

#include "Support/Files.h"

class QSettings;

// Writes a suite's pending changes to its INI file and makes sure they arrived. Qt 6.4 writes the
// file through a buffered QSaveFile whose commit succeeds on a full disk with an empty or cut file,
// so QSettings alone would replace the user's settings with nothing. Here the old file is held by
// a second name while QSettings writes; the written file is read back afresh and compared with
// what the suite holds, and on any difference the old file is put back. A suite in memory (no
// file) only syncs.
namespace SettingsSync {

Files::WriteResult sync(QSettings &settings);

} // namespace SettingsSync
