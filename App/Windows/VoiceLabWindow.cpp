#include "Windows/VoiceLabWindow.h"

#include "Tessel.h"
#include "Windows/VoiceLabView.h"
#include "Windows/WindowKeys.h"

#include <QLayout>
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
    // and go, and the phrase wraps onto as many lines as it needs.
    connect(m_view->lab(), &VoiceLabModel::changed, this, &VoiceLabWindow::fitToContent);
    WindowKeys::closeWithKeys(this, WindowKeys::Escape::closes);
    fitToContent();
}

void VoiceLabWindow::fitToContent()
{
    // Height for the fixed width, so wrapped texts get exactly the lines they need; the layouts
    // forget their cached heights first, since parts were just shown or hidden.
    for (QLayout *inner : findChildren<QLayout *>())
        inner->invalidate();
    setFixedSize(VoiceLabView::width, heightForWidth(VoiceLabView::width));
}
