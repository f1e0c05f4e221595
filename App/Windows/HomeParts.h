#pragma once

// What the main window and its home page read of the application model: the parts the history
// views read, the permissions, the speech model and the formatter (for the built-in service's
// problem). Every part outlives the windows.

#include "Windows/HistoryWiring.h"

class FormatterHolder;
class PermissionsModel;
class SpeechModelHolder;

struct HomeParts
{
    HistoryWiring::Parts history;
    PermissionsModel *permissions = nullptr;
    SpeechModelHolder *speech = nullptr;
    FormatterHolder *formatting = nullptr; // the built-in service's problem
};
