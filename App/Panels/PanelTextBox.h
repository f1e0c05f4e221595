#pragma once

// The editable text of a floating card: frameless and see-through over the card, in the panel's
// ink colour, with Tab moving the focus on instead of typing a tab.

#include <QString>

class QPainter;
class QPlainTextEdit;
class QRect;
class QWidget;

namespace PanelTextBox {

QPlainTextEdit *make(const QString &text, const QString &objectName, const QString &accessibleName,
                     double margin, QWidget *parent);

// Paints the card's rounded face with its hairline and, over it, the box's white face at
// `box`, ringed in the accent colour while it has the focus.
void paintCard(QPainter &painter, const QRect &card, double cornerRadius, const QRect &box,
               bool focused);

} // namespace PanelTextBox
