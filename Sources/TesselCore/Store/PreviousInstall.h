#pragma once

// Moves the data folder of an older installation ("Tessel") to the current name ("Parlo"), and
// tells whether an earlier installation's files are there.

#include <QString>

namespace PreviousInstall {

// Renames $XDG_DATA_HOME/Tessel to $XDG_DATA_HOME/Parlo when only the older one exists. Never
// merges or overwrites; a failure is dropped and leaves both as they were.
void migrate();

// Whether the data folder holds what only an earlier use of Parlo leaves (dictations in the
// history, learned corrections, voice-lab recordings): settings missing beside them were lost or
// moved aside, not never made.
bool leftUserFiles(const QString &dataDirectory);

} // namespace PreviousInstall
