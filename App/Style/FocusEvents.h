#pragma once

// One focus event per change of the focus, on the control a screen reader should name. Qt sends
// two when the focus enters a widget that draws its items (the sidebar's list, a tab bar): one
// for the current item as the widget makes it current, then one for the widget itself, and a
// reader ends on "Sections, list" after the item. Here the widget's event names its current item
// instead, and an event for the object the same change has just named is dropped.
namespace FocusEvents {

// From now on, for every accessibility event of the application. Main thread.
void install();

} // namespace FocusEvents
