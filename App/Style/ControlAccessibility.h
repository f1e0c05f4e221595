#pragma once

// What assistive technology hears of standard controls where Qt's own account is wrong on
// Linux: a picker is named by its label (Qt names it by its value there, leaving the label to a
// relation few readers follow), and a tab reports the focus only while its bar has it (Qt
// reports the current tab focused always, in every window, even one in the background, and the
// tab widget around the bar as focused as well). A plain widget that lends its focus to another
// (a multi-line field's viewport) leaves the focus to that one. A list of items has its current
// row report the focus, not the list as well (Qt reports both), and entering it sends one focus
// event, for that row (FocusEvents). A window is a frame or a dialog, named by its title (Qt
// calls a plain widget window a filler); a line drawn across a window is a separator.
namespace ControlAccessibility {

// Serves every window, line, picker, tab bar and list of items asked about from now on. Main
// thread; the windows' style calls it as it is made, before any window is.
void install();

} // namespace ControlAccessibility
