#pragma once

class QLayout;
class QWidget;

namespace LayoutRows {

// Takes every item out of `layout`; its widgets are hidden at once and deleted later, since
// one of them may be inside its own click (a row's remove button) when the rows are rebuilt.
void discardLater(QLayout *layout);

// Puts the controls of `container` that Tab reaches in the order its layouts show them, top to
// bottom and leading to trailing: rows made after the controls below them would otherwise come
// after those in the Tab order. The chain goes on from the last control before it as it was.
void tabInLayoutOrder(QWidget *container);

} // namespace LayoutRows
