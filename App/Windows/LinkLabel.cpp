#include "Windows/LinkLabel.h"

#include "Style/AppColors.h"

LinkLabel::LinkLabel(const QString &text, const QUrl &page, QWidget *parent)
    : QLabel(parent), m_text(text), m_page(page)
{
    setTextFormat(Qt::RichText);
    setOpenExternalLinks(true);
    setAccessibleName(text);
    build(AppColors::accentText().resolved(this));
}

void LinkLabel::paintEvent(QPaintEvent *event)
{
    const QColor wanted = AppColors::accentText().resolved(this);
    if (wanted != m_colour)
        build(wanted);
    QLabel::paintEvent(event);
}

void LinkLabel::build(const QColor &colour)
{
    m_colour = colour;
    setText(QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>")
                .arg(m_page.toString(QUrl::FullyEncoded).toHtmlEscaped(), colour.name(),
                     m_text.toHtmlEscaped()));
}
