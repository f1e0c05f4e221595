#pragma once

#include <QStringList>

// The tray application: one running instance per session, the desktop file, the application
// delegate with its model and windows, and the tray item with its menu. Runs until the user quits.
namespace TesselApp {

// `arguments`: the process's full argument list. Returns 0 when the event loop ends; at once 0
// when a running instance took the launch, or 1 (with a message) when none could be reached.
int run(int &argc, char **argv, const QStringList &arguments);

} // namespace TesselApp
