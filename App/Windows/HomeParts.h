#pragma once

// What the main window and its home page read of the application model: the parts the history
// views read, the permissions and the speech model. Every part outlives the windows.

#include "Windows/HistoryWiring.h"

class PermissionsModel;
class SpeechModelHolder;

struct HomeParts
{
    HistoryWiring::Parts history;
    PermissionsModel *permissions = nullptr;
    SpeechModelHolder *speech = nullptr;
};
