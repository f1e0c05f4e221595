#pragma once

// The parts of the application model each window reads, gathered in one place for whoever builds
// the windows (the delegate, the snapshots, the tests).

#include "Windows/HistoryWiring.h"
#include "Windows/HomeParts.h"
#include "Windows/OnboardingView.h"
#include "Windows/SettingsParts.h"

class AppModel;

namespace ModelParts {

HistoryWiring::Parts history(AppModel &model);
HomeParts home(AppModel &model);
OnboardingParts onboarding(AppModel &model);
SettingsParts settings(AppModel &model);

} // namespace ModelParts
