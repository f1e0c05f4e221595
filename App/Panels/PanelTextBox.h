#pragma once

// The editable text of a floating card: frameless and see-through over the card, in the panel's
// ink colour, with Tab moving the focus on instead of typing a tab.

#include <QString>

class QPlainTextEdit;
class QWidget;

namespace PanelTextBox {

QPlainTextEdit *make(const QString &text, const QString &objectName, const QString &accessibleName,
                     double margin, QWidget *parent);

} // namespace PanelTextBox
