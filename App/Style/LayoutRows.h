#pragma once

class QLayout;

namespace LayoutRows {

// Takes every item out of `layout`; its widgets are hidden at once and deleted later, since
// one of them may be inside its own click (a row's remove button) when the rows are rebuilt.
void discardLater(QLayout *layout);

} // namespace LayoutRows
