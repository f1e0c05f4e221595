#include "Style/LiveStyleSheet.h"

#include <QEvent>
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
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_widget)
            return false;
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
    std::function<QString(const QWidget &)> m_sheet;
    bool m_applying = false;
};

} // namespace

void liveStyleSheet(QWidget *widget, std::function<QString(const QWidget &)> sheet)
{
    new SheetWatch(widget, std::move(sheet)); // owned by `widget`
}
