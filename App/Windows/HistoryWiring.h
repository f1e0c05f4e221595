#pragma once

// The one wiring of every view of the history (the History window, the main window's History
// page): the model's stores and hooks, and the signals that keep the view current with the
// store and tell the other views when it clears.

#include "Windows/HistoryServices.h"

class AppModel;
class HistoryView;
class QWidget;

namespace HistoryWiring {

HistoryServices services(AppModel &model);

// Reloads `view` when a dictation finishes or the history is cleared anywhere, and tells the
// model when `view` clears it.
void follow(AppModel &model, HistoryView *view);

// A new history page on the model, already following it.
HistoryView *makeView(AppModel &model, QWidget *parent);

} // namespace HistoryWiring
