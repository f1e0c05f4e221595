#pragma once

class QWidget;

// The desktop's keys that close a window: Ctrl+W for every window, and Escape as well for a
// window that only shows and changes settings or asks for a few fields (Sign in), where no field
// takes Escape for itself. Closing does what the title bar's close button does.
namespace WindowKeys {

enum class Escape { keeps, closes };

void closeWithKeys(QWidget *window, Escape escape = Escape::keeps);

} // namespace WindowKeys
