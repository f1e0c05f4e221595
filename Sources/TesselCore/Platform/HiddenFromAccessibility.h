#pragma once

// Keeps a window of our own that the user never sees (an off-screen web view that renders
// formulas) out of the accessibility tree: readers of the focus must never take its page, which
// a web engine marks as focused, for the place the user types in. Main thread only.

class QWidget;

namespace HiddenFromAccessibility {

// From now on `window` and everything in it show as one invisible element without children
// that never has the focus.
void hide(QWidget &window);

} // namespace HiddenFromAccessibility
