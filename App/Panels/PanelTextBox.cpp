#include "Panels/PanelTextBox.h"

#include "Panels/Palette.h"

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
    box->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
                           .arg(Palette::ink().name()));
    box->document()->setDocumentMargin(margin);
    box->setAccessibleName(accessibleName);
    box->setTabChangesFocus(true);
    return box;
}

} // namespace PanelTextBox
