#include "Style/LiveStyleSheet.h"

#include <QEvent>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace {

class SheetWatch : public QObject
{
public:
    SheetWatch(QWidget *widget, std::function<QString(const QWidget &)> sheet)
        : QObject(widget), m_widget(widget), m_sheet(std::move(sheet))
    {
        apply();
        widget->installEventFilter(this);
        watchParent();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A widget with a sheet has a palette of its own, which no longer follows the
        // application's: the parent's palette tells of a switch.
        if (watched == m_parent && event->type() == QEvent::PaletteChange) {
            apply();
            return false;
        }
        if (watched != m_widget)
            return false;
        if (event->type() == QEvent::ParentChange)
            watchParent();
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::ParentChange:
        case QEvent::PaletteChange:
        case QEvent::ApplicationPaletteChange:
            apply();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void watchParent()
    {
        if (m_parent)
            m_parent->removeEventFilter(this);
        m_parent = m_widget->parentWidget();
        if (m_parent)
            m_parent->installEventFilter(this);
    }

    void apply()
    {
        if (m_applying)
            return; // setting a sheet changes the palette, which would come back here
        m_applying = true;
        const QString wanted = m_sheet(*m_widget);
        if (m_widget->styleSheet() != wanted)
            m_widget->setStyleSheet(wanted);
        m_applying = false;
    }

    QWidget *m_widget;
    QPointer<QWidget> m_parent;
    std::function<QString(const QWidget &)> m_sheet;
    bool m_applying = false;
};

} // namespace

void liveStyleSheet(QWidget *widget, std::function<QString(const QWidget &)> sheet)
{
    new SheetWatch(widget, std::move(sheet)); // owned by `widget`
}
