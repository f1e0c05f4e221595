/*
 * Builds a small, known history for the tests: the constructor fills four records relative to one
 * fixed time and writes them to a store in a temporary folder. services() then hands a view or
 * window plain pointers to the two stores and a share of the clock, so the fixture must outlive
 * whatever it is given to.
 */
#pragma once

#include "Store/CorrectionStore.h"
#include "Store/HistoryStore.h"
#include "Support/AsyncClock.h"
#include "Windows/HistoryServices.h"

#include <QTemporaryDir>
#include <memory>

// A history on disk with four records, the stores over it and a virtual clock at a fixed
// Wednesday noon (UTC).
struct HistoryFixture
{
    static inline const QDateTime now = QDateTime(QDate(2026, 6, 10), QTime(12, 0), Qt::UTC);

    // Declared before the stores because members are built in order and both take its path; it is
    // also destroyed after them, which removes the directory.
    QTemporaryDir folder;
    HistoryStore history {folder.path()};
    CorrectionStore corrections {folder.path()};
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(now);
    DictationRecord equation, prose, empty, old;

    static DictationRecord record(DictationMode mode, const QString &transcript,
                                  const QString &output, qint64 secondsBeforeNow)
    {
        DictationRecord r;
        r.id = QUuid::createUuid();
        // The age is subtracted, so 10 * 86400 gives 31 May at noon and 3600 gives 11:00 on the
        // same day.
        r.date = now.addSecs(-secondsBeforeNow);
        r.mode = mode;
        r.transcript = transcript;
        r.output = output;
        r.transcribeSeconds = 0.5;
        r.formatSeconds = 0.25;
        r.totalSeconds = 1.5;
        r.audioSeconds = 2;
        return r;
    }

    // Stored oldest first, so the store hands them back newest first: equation, prose, empty,
    // old.
    HistoryFixture()
    {
        old = record(DictationMode::dictate, QStringLiteral("the old <b>meeting</b> notes"),
                     QStringLiteral("The old <b>meeting</b> notes."), 10 * 86400);
        old.markedWrong = true;
        empty = record(DictationMode::autoDetect, QStringLiteral("um"), QString(), 86400);
        prose = record(DictationMode::dictate, QStringLiteral("send the report to anna tomorrow"),
                       QStringLiteral("Send the report to Anna tomorrow."), 3600);
        // Only this record gets a time after release, which its row's tooltip then reports.
        prose.afterReleaseSeconds = 1.25;
        equation = record(DictationMode::equation, QStringLiteral("x squared plus one half"),
                          QStringLiteral("So $x^2 + \\frac{1}{2}$ holds."), 60);
        equation.spans = {QStringLiteral("x^2 + \\frac{1}{2}")};
        for (const DictationRecord &r : {old, empty, prose, equation})
            history.append(r);
    }

    HistoryServices services()
    {
        HistoryServices s;
        s.history = &history;
        s.corrections = &corrections;
        s.clock = clock;
        return s;
    }
};
