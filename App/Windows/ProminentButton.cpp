#include "Windows/ProminentButton.h"

#include <QApplication>
#include <QEvent>
#include <QPushButton>

namespace {

// The prominent look in the colours of the palette the button sits on now. A style sheet keeps
// the colours it was given, so they are given again when that palette has changed (a switch of
// appearance, a snapshot's forced one).
QString prominentSheet(const QPalette &around)
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                          "border-radius: 5px; padding: 4px 14px; font-weight: bold; }"
                          "QPushButton:disabled { background: %3; color: %4; }")
        .arg(around.color(QPalette::Highlight).name(),
             around.color(QPalette::HighlightedText).name(), around.color(QPalette::Mid).name(),
             around.color(QPalette::Disabled, QPalette::ButtonText).name());
}

class ProminentLook : public QObject
{
public:
    explicit ProminentLook(QPushButton *button) : QObject(button), m_button(button)
    {
        button->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_button
            && (event->type() == QEvent::Show || event->type() == QEvent::Paint
                || event->type() == QEvent::ParentChange))
            apply();
        return false;
    }

    void apply()
    {
        const QWidget *around = m_button->parentWidget();
        const QString sheet = prominentSheet(around ? around->palette() : QApplication::palette());
        if (m_button->styleSheet() != sheet)
            m_button->setStyleSheet(sheet);
    }

private:
    QPushButton *m_button;
};

} // namespace

namespace ProminentButton {

void set(QPushButton *button, bool prominent)
{
    // It sits on the button alone so the page keeps its palette.
    button->setProperty("prominent", prominent);
    ProminentLook *look = nullptr;
    for (QObject *child : button->children())
        if (auto *found = dynamic_cast<ProminentLook *>(child))
            look = found;
    if (prominent && !look)
        new ProminentLook(button); // owned by the button
    if (!prominent) {
        delete look;
        button->setStyleSheet(QString());
    }
}

} // namespace ProminentButton
