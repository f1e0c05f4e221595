#pragma once

#include "Store/UsageStats.h"

#include <QWidget>

class QHBoxLayout;

// This week's figures in one row: each value over its label.
class StatsHeader : public QWidget
{
    Q_OBJECT

public:
    explicit StatsHeader(QWidget *parent = nullptr);

    const UsageStats &stats() const { return m_stats; }
    void setStats(const UsageStats &stats);

private:
    UsageStats m_stats;
    QHBoxLayout *m_row;
};
