#pragma once

// Items that two machines made alike before they met: the same snippet (cue and text) or the
// same correction (said, mode and wrote), each under an id of its own machine. After a merge
// they are one on every machine. Pure functions; any thread.

#include "Account/SyncDocument.h"

namespace SyncAlike {

// Of live entries whose values are alike, the one with the smallest key stays; each other one
// becomes a deletion stamped as it was, so every machine keeps the same one, and an edit of it
// made later elsewhere still wins by its later stamp. Texts compare by canonical equivalence,
// case and spacing significant; nothing that differs in any of them is united.
SyncDocument united(SyncDocument document);

} // namespace SyncAlike
