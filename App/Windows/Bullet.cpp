/*
 * Lays out a fixed-width symbol beside a wrapping text, and gives the widget that text as its
 * accessible name.
 */
#include "Windows/Bullet.h"

#include "Style/Tint.h"

#include "Windows/PageLayout.h"

#include <QHBoxLayout>
#include <QLabel>

Bullet::Bullet(const QString &symbol, const QString &text, QWidget *parent)
    : QWidget(parent), m_text(new QLabel(text, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto *icon = new QLabel(PageLayout::glyph(symbol), this);
    // The fixed width makes the texts of stacked bullets start at the same x, whatever the glyph's
    // width.
    icon->setFixedWidth(20);
    tint(icon, AppColors::accentText(), {QPalette::WindowText});
    row->addWidget(icon, 0, Qt::AlignTop);
    m_text->setWordWrap(true);
    row->addWidget(m_text, 1, Qt::AlignTop);
    setAccessibleName(text);
}
