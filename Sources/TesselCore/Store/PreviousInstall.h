#pragma once

// Moves the data folder of an older installation ("Tessel") to the current name ("Parlo").

namespace PreviousInstall {

// Renames $XDG_DATA_HOME/Tessel to $XDG_DATA_HOME/Parlo when only the older one exists. Never
// merges or overwrites; a failure is dropped and leaves both as they were.
void migrate();

} // namespace PreviousInstall
