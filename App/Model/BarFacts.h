#pragma once

#include "Panels/PillLook.h"

#include <functional>

class DictationController;
class QObject;

namespace BarFacts {

// What the floating bar reads: the controller's part, over `model`, which carries the model's
// part (permissions, the bar message, the talk key).
PillFacts current(const DictationController &controller, PillFacts model);

// Gives `apply` the facts now and again after every change of the controller that can alter
// them, for as long as `context` lives. `model` reads the model's part each time. Returns the
// update, for the caller to run on the model's own changes.
std::function<void()> follow(DictationController &controller, QObject *context,
                             std::function<PillFacts()> model,
                             std::function<void(const PillFacts &)> apply);

} // namespace BarFacts
