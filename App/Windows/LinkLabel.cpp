#include "Windows/LinkLabel.h"

#include "Style/AppColors.h"
#include "Style/ParloStyle.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QPainter>

namespace {

bool isReturn(const QEvent *event)
{
    const int key = static_cast<const QKeyEvent *>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// What a screen reader finds: a link named by its text, with the page as its value and a press
// that opens it. Qt exposes a rich-text label as static text.
class LinkAccessible : public QAccessibleWidget
{
public:
    explicit LinkAccessible(LinkLabel *link) : QAccessibleWidget(link, QAccessible::Link) { }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return widget()->accessibleName();
        if (t == QAccessible::Value)
            return link()->page().toString();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.linked = true;
        return state;
    }
    QStringList actionNames() const override
    {
        return QStringList {pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction()) {
            QDesktopServices::openUrl(link()->page());
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    LinkLabel *link() const { return static_cast<LinkLabel *>(widget()); }
};

QAccessibleInterface *linkFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("LinkLabel"))
        return new LinkAccessible(static_cast<LinkLabel *>(object));
    return nullptr;
}

} // namespace

LinkLabel::LinkLabel(const QString &text, const QUrl &page, QWidget *parent)
    : QLabel(parent), m_text(text), m_page(page)
{
    // Before anything asks for this label's accessible object: the object is made once and kept.
    static const bool served = [] {
        QAccessible::installFactory(&linkFactory);
        return true;
    }();
    Q_UNUSED(served);
    setTextFormat(Qt::RichText);
    setOpenExternalLinks(true);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    // Room for the focus ring round the text.
    setContentsMargins(4, 2, 4, 2);
    setAccessibleName(text);
    build(AppColors::accentText().resolved(this));
}

bool LinkLabel::event(QEvent *event)
{
    // Return is the link's while it has the focus, even in a window whose Return shortcut
    // presses a default button.
    if (event->type() == QEvent::ShortcutOverride && isReturn(event)) {
        event->accept();
        return true;
    }
    return QLabel::event(event);
}

bool LinkLabel::focusNextPrevChild(bool next)
{
    // One link: Tab goes on to the next control rather than from link to link inside.
    return QWidget::focusNextPrevChild(next);
}

void LinkLabel::keyPressEvent(QKeyEvent *event)
{
    if (isReturn(event)) {
        QDesktopServices::openUrl(m_page);
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent *event)
{
    const QColor wanted = AppColors::accentText().resolved(this);
    if (wanted != m_colour)
        build(wanted);
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(ParloStyle::focusRing(palette(), palette().color(QPalette::Window)),
                        ParloStyle::focusRingWidth));
    painter.setBrush(Qt::NoBrush);
    const qreal half = ParloStyle::focusRingWidth / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 3, 3);
}

void LinkLabel::build(const QColor &colour)
{
    m_colour = colour;
    setText(QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>")
                .arg(m_page.toString(QUrl::FullyEncoded).toHtmlEscaped(), colour.name(),
                     m_text.toHtmlEscaped()));
}
