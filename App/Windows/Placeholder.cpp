#include "Windows/Placeholder.h"

#include "Style/AppColors.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>

Placeholder::Placeholder(QLineEdit *field, const QString &text, std::optional<QFont> font)
    : QLabel(text, field), m_field(field)
{
    setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    setAccessibleName({});
    setFocusPolicy(Qt::NoFocus);
    if (font)
        setFont(*font);
    connect(field, &QLineEdit::textChanged, this, &Placeholder::follow);
    field->installEventFilter(this);
    follow();
}

bool Placeholder::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::Resize)
        follow();
    return QLabel::eventFilter(watched, event);
}

void Placeholder::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(AppColors::secondaryText().resolved(this));
    painter.setFont(font());
    painter.drawText(rect(), int(alignment()), text());
}

void Placeholder::follow()
{
    const int inset = 6;
    setGeometry(inset, 0, qMax(0, m_field->width() - inset), m_field->height());
    setVisible(m_field->text().isEmpty());
}
