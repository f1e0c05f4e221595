#pragma once

#include "DictationRecord.h"

#include <QDateTime>
#include <QTimeZone>
#include <optional>

// The weekly figures of the main window, summed from the dictation history.
struct UsageStats
{
    // The part of the user's calendar that week arithmetic needs.
    struct Calendar
    {
        QTimeZone timeZone = QTimeZone::systemTimeZone();
        Qt::DayOfWeek firstWeekday = Qt::Monday;

        static Calendar current(); // the system time zone and the locale's first weekday
        // Midnight starting the week that holds `date`; nothing for an invalid date.
        std::optional<QDateTime> startOfWeekContaining(const QDateTime &date) const;
    };

    qint64 words = 0; // words of the counted transcripts
    qint64 equations = 0; // math spans of the counted records
    double speakingSeconds = 0; // recorded speech

    std::optional<qint64> wordsPerMinute() const; // nothing below 30 seconds of speech
    qint64 minutesSaved() const; // typing at 40 words a minute, never negative

    // The figures of the records dated at or after `start`.
    static UsageStats since(const QDateTime &start, const DictationRecords &records);
    // Monday 00:00 of the week holding `date` in `calendar`'s time zone, whatever its first
    // weekday; `date` itself when there is no such week.
    static QDateTime startOfWeek(const QDateTime &date, const Calendar &calendar);

    bool operator==(const UsageStats &) const = default;
};
