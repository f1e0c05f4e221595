#pragma once

class QListView;
class QWidget;

// What assistive technology sees of the history list: one list item per shown record, named
// with its result and what was heard, the current one selected and focused; the live row of a
// record stands in for its item, so its Copy, Fix… and Mark as wrong buttons are in the tree
// under the list. Qt's own list exposes cells only and leaves the live row's buttons out.
namespace HistoryAccessibility {

// Serves `list` (whose model is a HistoryListModel) and its live rows. Main thread only.
void serve(QListView *list);
// Keeps `window`, which only lends its widgets to drawing rows, out of the tree.
void hideDrawingWindow(QWidget *window);

} // namespace HistoryAccessibility
