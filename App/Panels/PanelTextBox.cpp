/*
 * Builds a text editor without a background of its own and paints the faces that show through it.
 * make sets up the editor; paintCard draws the card and then the box over it, so its order of
 * painting matters.
 */
#include "Panels/PanelTextBox.h"

#include "Panels/Palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextDocument>

namespace PanelTextBox {

QPlainTextEdit *make(const QString &text, const QString &objectName, const QString &accessibleName,
                     double margin, QWidget *parent)
{
    auto *box = new QPlainTextEdit(text, parent);
    box->setObjectName(objectName);
    box->setFrameShape(QFrame::NoFrame);
    box->viewport()->setAutoFillBackground(false);
    // Viewport and style sheet both leave the background out; either one filling it would cover
    // the painted box.
    box->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
                           .arg(Palette::ink().name()));
    box->document()->setDocumentMargin(margin);
    box->setAccessibleName(accessibleName);
    box->setTabChangesFocus(true);
    return box;
}

void paintCard(QPainter &painter, const QRect &card, double cornerRadius, const QRect &box,
               bool focused)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath cardShape;
    // A one-point pen reaches half a point to each side of its path. Moving the path in by 0.5
    // keeps the hairline within the card and on whole pixels.
    cardShape.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius,
                             cornerRadius);
    painter.fillPath(cardShape, Palette::card());
    painter.setPen(QPen(Palette::hairline(), 1));
    painter.drawPath(cardShape);

    // The ring is drawn inside the box: half its width in from the edge.
    const double inset = focused ? 1 : 0.5;
    QPainterPath boxShape;
    boxShape.addRoundedRect(QRectF(box).adjusted(inset, inset, -inset, -inset), 7, 7);
    painter.fillPath(boxShape, Qt::white);
    painter.setPen(focused ? QPen(Palette::accent(), 2) : QPen(Palette::hairline(), 1));
    painter.drawPath(boxShape);
}

} // namespace PanelTextBox
