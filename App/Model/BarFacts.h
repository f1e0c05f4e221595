#pragma once

#include "Panels/PillLook.h"

#include <functional>

class AppModel;
class QObject;

namespace BarFacts {

// What the floating bar reads of the model and its dictation controller.
PillFacts current(const AppModel &model);

// Gives `apply` the facts now and again after every change that can alter them, for as long as
// `context` lives.
void follow(AppModel &model, QObject *context, std::function<void(const PillFacts &)> apply);

} // namespace BarFacts
