#include "Windows/PageLayout.h"

#include "Style/ColoredLabel.h"
#include "Style/Symbols.h"
#include "Style/TextStyles.h"

#include <QVBoxLayout>

PageLayout::PageLayout(const QString &symbol, const QString &title, const QString &lead,
                       QWidget *parent)
    : QWidget(parent), m_title(new QLabel(title, this)),
      m_lead(new ColoredLabel(AppColors::secondaryText(), lead, this)), m_content(new QVBoxLayout)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto *icon = new QLabel(Symbols::glyph(symbol), this);
    QFont iconFont = font();
    iconFont.setPixelSize(30);
    iconFont.setWeight(QFont::Medium);
    icon->setFont(iconFont);
    icon->setFixedHeight(36);
    QPalette accent = icon->palette();
    accent.setColor(QPalette::WindowText, palette().color(QPalette::Highlight));
    icon->setPalette(accent);
    icon->setAccessibleName({}); // decoration only
    column->addWidget(icon);

    QFont titleFont = font();
    titleFont.setPixelSize(26);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setWordWrap(true);
    column->addWidget(m_title);

    m_lead->setFont(TextStyles::font(TextStyle::body));
    m_lead->setWordWrap(true);
    m_lead->setVisible(!lead.isEmpty());
    column->addWidget(m_lead);

    m_content->setSpacing(14);
    m_content->setContentsMargins(0, 6, 0, 0);
    column->addLayout(m_content);
    column->addStretch(1);
}

void PageLayout::setTitle(const QString &title)
{
    m_title->setText(title);
}
