#pragma once

// The application model's services for a snapshot run. Only what stays inside the run's own data
// folder and settings suite is real (the stores, the speech model that is never loaded, the
// settings); everything that would reach the user's system (login item, speakers, microphone,
// global keys, typing, screen readers, keychain, the account service) does nothing.

#include "Model/AppServices.h"

namespace SnapshotServices {

// Call after SnapshotSamples::isolate, so the stores land in the snapshot folder and suite.
AppServices make();

} // namespace SnapshotServices
