#pragma once

// The one wiring of every view of the history (the History window, the main window's History
// page): the stores and the parts a view reads, and the signals that keep the view current
// with the store and tell the other views when it clears.

#include "Windows/HistoryServices.h"

#include <memory>

class DictationController;
class EditLearner;
class HistoryNotice;
class HistoryView;
class Presenter;
class QWidget;
class SettingsHolder;

namespace HistoryWiring {

// What a view of the history reads; every part outlives the views, or is watched by them.
struct Parts
{
    HistoryStore *history = nullptr;
    CorrectionStore *corrections = nullptr;
    std::shared_ptr<Clock> clock;
    SettingsHolder *settings = nullptr;
    Presenter *presenter = nullptr;
    EditLearner *learner = nullptr;
    DictationController *controller = nullptr;
    HistoryNotice *notice = nullptr;
};

HistoryServices services(const Parts &parts);

// Reloads `view` when a dictation finishes or the history is cleared anywhere, and tells the
// others when `view` clears it.
void follow(const Parts &parts, HistoryView *view);

// A new history page, already following the parts.
HistoryView *makeView(const Parts &parts, QWidget *parent);

} // namespace HistoryWiring
