#pragma once

class QWidget;

// Keeps the control with the keyboard focus in sight: whenever the focus moves into a scroll
// area's page, from inside it or from outside (a tab bar, the sidebar), the page scrolls the
// control into view. Qt itself only does so for Tab pressed inside the area.
namespace FocusInView {

// From now on, for every window of the application. Main thread, after the application object.
void install();

// Scrolls every scroll area around `widget` so that it shows, with a margin round it.
void bringIntoView(QWidget *widget);

} // namespace FocusInView
