/*
 * Shows usage figures as a row of cells that is torn down and rebuilt on each call of setStats().
 * The constructor makes the first call with default figures, so the row is filled before real ones
 * arrive.
 */
#include "Windows/StatsHeader.h"

#include "Style/ColoredLabel.h"
#include "Style/TextStyles.h"
#include "Windows/HistoryFilter.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

StatsHeader::StatsHeader(QWidget *parent) : QWidget(parent), m_row(new QHBoxLayout(this))
{
    m_row->setContentsMargins(28, 14, 28, 14);
    m_row->setSpacing(28);
    setStats({});
}

void StatsHeader::setStats(const UsageStats &stats)
{
    m_stats = stats;
    // takeAt() hands over the layout item but not its widget, so both are deleted; a cell takes
    // its two labels with it. The closing stretch has no widget, and deleting null does nothing.
    while (QLayoutItem *item = m_row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QStringList spoken;
    for (const HistoryFilter::Figure &figure : HistoryFilter::figures(stats)) {
        auto *cell = new QWidget(this);
        auto *column = new QVBoxLayout(cell);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto *value = new QLabel(figure.value, cell);
        value->setTextFormat(Qt::PlainText);
        QFont font = TextStyles::font(TextStyle::title2, QFont::DemiBold);
        font.setStyleHint(QFont::System);
        value->setFont(font);
        auto *label = new ColoredLabel(AppColors::secondaryText(), figure.label, cell);
        label->setFont(TextStyles::font(TextStyle::caption));
        column->addWidget(value);
        column->addWidget(label);
        m_row->addWidget(cell, 0, Qt::AlignVCenter);
        spoken.append(figure.value + QLatin1Char(' ') + figure.label);
    }
    // Takes up the spare width, so the cells stay together at the left.
    m_row->addStretch(1);
    setAccessibleName(spoken.join(QStringLiteral(", ")));
}
