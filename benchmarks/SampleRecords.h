/*
 * Fills one finished dictation record from its index, with a fresh UUID each time and the index at
 * the end of both texts, so records made in a loop stay distinct.
 */
#pragma once

// A dictation record of the usual size, for the benchmarks that write the history.

#include "DictationRecord.h"

#include <QDateTime>
#include <QUuid>

inline DictationRecord sampleRecord(int i)
{
    DictationRecord r;
    r.id = QUuid::createUuid();
    // Rising indexes give rising dates a second apart: 0 lies 1000 s back, 1000 is now, and larger
    // ones fall in the future.
    r.date = QDateTime::currentDateTimeUtc().addSecs(-1000 + i);
    r.mode = DictationMode::autoDetect;
    r.appBundleIdentifier = QStringLiteral("org.mozilla.firefox");
    r.transcript = QStringLiteral("the integral from zero to one of x squared dx equals one third, "
                                  "which we use in the next step of the proof number %1")
                       .arg(i);
    r.output = QStringLiteral("The integral $\\int_0^1 x^2\\,dx = \\frac{1}{3}$, which we use in "
                              "the next step of the proof number %1.")
                   .arg(i);
    r.spans = {QStringLiteral("\\int_0^1 x^2\\,dx = \\frac{1}{3}")};
    r.transcribeSeconds = 0.8;
    r.formatSeconds = 0.6;
    r.totalSeconds = 1.9;
    r.destination = QStringLiteral("Default");
    r.insertSeconds = 0.05;
    r.afterReleaseSeconds = 1.5;
    r.audioSeconds = 6.2;
    return r;
}
