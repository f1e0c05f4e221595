#pragma once

// The home page's views of given values: this week's figures, the newest dictations with a copy
// button each, and the spoken commands worth knowing.

#include "DictationRecord.h"
#include "Store/UsageStats.h"
#include "Windows/MainWindowLayout.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QList>
#include <QLocale>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// Three cards: words, equations and minutes saved this week.
class StatsRow : public QWidget
{
    Q_OBJECT

public:
    struct Stat
    {
        QString value; // already formatted
        QString label;
        bool operator==(const Stat &) const = default;
    };

    explicit StatsRow(QWidget *parent = nullptr);

    void setStats(const UsageStats &stats);
    const UsageStats &stats() const { return m_stats; }

    // Whole numbers with the locale's grouping; the singular label goes by the number itself.
    static QList<Stat> figures(const UsageStats &stats, const QLocale &locale = QLocale());

private:
    UsageStats m_stats;
    QList<CardFrame *> m_cards;
};

// The newest dictations, newest first, each readable with its time and a copy button; or a line
// saying they will appear here.
class RecentList : public QWidget
{
    Q_OBJECT

public:
    explicit RecentList(QClipboard *clipboard = QGuiApplication::clipboard(),
                        QWidget *parent = nullptr);

    // `now` decides "Today" and "Yesterday" in the times.
    void setRecords(const DictationRecords &records, const QDateTime &now);
    const DictationRecords &records() const { return m_records; }

    QPushButton *allHistoryButton() const { return m_allHistory; }
    QLabel *emptyLabel() const { return m_empty; }
    CardFrame *box() const { return m_box; }
    // The parts of the shown rows, in order.
    QList<QLabel *> texts() const;
    QList<QLabel *> times() const;
    QList<QToolButton *> copyButtons() const;
    int dividers() const;

signals:
    void showAll();

private:
    QClipboard *m_clipboard;
    DictationRecords m_records;
    QPushButton *m_allHistory;
    QLabel *m_empty;
    CardFrame *m_box;
    QVBoxLayout *m_rows;
};

// "Things you can say": six phrases and what each does.
class Tips : public QWidget
{
    Q_OBJECT

public:
    struct Tip
    {
        QString phrase;
        QString effect;
    };

    explicit Tips(QWidget *parent = nullptr);

    static const QList<Tip> &all();
};
