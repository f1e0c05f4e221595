#include "Windows/HistoryWindow.h"

#include "Tessel.h"
#include "Windows/HistoryView.h"
#include "Windows/WindowKeys.h"

#include <QVBoxLayout>

HistoryWindow::HistoryWindow(HistoryServices services, QWidget *parent)
    : QWidget(parent, Qt::Window), m_view(new HistoryView(std::move(services), this))
{
    setObjectName(QString::fromLatin1(identifier));
    setWindowTitle(Tessel::name + QStringLiteral(" History"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    resize(720, 520);
    // Escape stays with the rows: it takes the focus from a row's action back to the list.
    WindowKeys::closeWithKeys(this);
}
