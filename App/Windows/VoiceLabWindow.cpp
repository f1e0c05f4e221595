#include "Windows/VoiceLabWindow.h"

#include "Tessel.h"
#include "Windows/VoiceLabView.h"

#include <QVBoxLayout>

VoiceLabWindow::VoiceLabWindow(VoiceLabServices services, QWidget *parent)
    : QWidget(parent, Qt::Window), m_view(new VoiceLabView(std::move(services), this))
{
    setObjectName(QString::fromLatin1(identifier));
    setWindowTitle(Tessel::name + QStringLiteral(" Voice Lab"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // The window follows its content's height: the card, the level meter and the message come
    // and go.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
