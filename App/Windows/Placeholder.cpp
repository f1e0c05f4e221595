/*
 * Lays a label over a line edit and paints the hint itself. Changes of the field's text and size
 * both lead to follow(), which works out place and visibility afresh, so no state is kept between
 * calls.
 */
#include "Windows/Placeholder.h"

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
    // The field may already hold text, and neither signal nor event has come yet.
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
    // Dimmer than any value typed in and set in italics, so an example never passes for a value.
    QPainter painter(this);
    painter.setPen(m_field->palette().color(QPalette::PlaceholderText));
    QFont hint = font();
    hint.setItalic(true);
    painter.setFont(hint);
    painter.drawText(rect(), int(alignment()), text());
}

void Placeholder::follow()
{
    const int inset = 6;
    // A field narrower than the inset, say 4 pixels, gives width 0 instead of -2.
    setGeometry(inset, 0, qMax(0, m_field->width() - inset), m_field->height());
    setVisible(m_field->text().isEmpty());
}
