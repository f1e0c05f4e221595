#include "Windows/HistoryWindow.h"

#include "Tessel.h"
#include "Windows/HistoryView.h"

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
}
