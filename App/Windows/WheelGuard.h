#pragma once

class QAbstractScrollArea;

// Value controls inside `area` (pickers, spin boxes, sliders) take the mouse wheel only while
// they have the keyboard focus; otherwise the wheel scrolls the area, so scrolling a form never
// changes a setting on its way. The wheel no longer gives them the focus either. Controls added
// to the area later are covered too.
void guardWheel(QAbstractScrollArea *area);
