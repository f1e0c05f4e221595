/*
 * Supplies the expected side of the stored-format tests: each function builds its values from
 * literals, with no clock or random id, so they are equal on every run. The tests compare them
 * with what is read from a fixture and also check the bytes written back. A changed value, or a
 * changed order in a list, therefore breaks a test unless the fixture changes with it. Most lists
 * pair a well-filled value with a sparse one.
 */
#pragma once

// The values of the stored-format fixtures (fixtures/stored/): every optional field both present
// and absent, texts that need escaping, fractional times. The fixtures were written from these
// by the stores and encoders of the format they pin; the tests read them back.

#include "Correction.h"
#include "DictationRecord.h"
#include "DictationSample.h"
#include "FormatResult.h"
#include "Learning/VoiceLabStore.h"
#include "Snippet.h"

#include <QDateTime>

namespace StoredFormatSamples {

// Fixed to UTC, so the result doesn't depend on the time zone of the machine.
inline QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

inline Corrections corrections()
{
    Correction first;
    first.id = QUuid(QStringLiteral("0F9B3B7E-6C1A-4C55-9D3A-2B1D5E7A9C10"));
    first.date = at(1715000000);
    first.said = QStringLiteral("the sequel");
    first.mode = DictationMode::dictate;
    first.wrote = QStringLiteral("the SQL");
    Correction second;
    second.id = QUuid(QStringLiteral("6a1c2d3e-4f50-4612-8a3b-9c8d7e6f5a40"));
    second.date = at(1715003600);
    // Quotes here, and a backslash, a slash and a non-ASCII letter in the text below, each put the
    // JSON escaping to the test.
    second.said = QStringLiteral("x over y \"quoted\"");
    second.mode = DictationMode::equation;
    second.wrote = QStringLiteral("\\frac{x}{y} / é");
    return {first, second};
}

// Oldest first, as the lines stand in the file. HistoryStore::load gives the newest first, so the
// test reverses its result before comparing.
inline DictationRecords records()
{
    DictationRecord full;
    full.id = QUuid(QStringLiteral("B2C4E6A8-1357-4B9D-8E2F-0A1B2C3D4E5F"));
    full.date = at(1715000100);
    full.mode = DictationMode::autoDetect;
    full.appBundleIdentifier = QStringLiteral("org.xfce.mousepad");
    full.transcript = QStringLiteral("the integral of x dx");
    full.output = QStringLiteral("The integral $\\int x\\,dx$.");
    full.spans = {QStringLiteral("\\int x\\,dx")};
    full.status = FormatResult::Status::repaired;
    // The fractions used in this record are exact in binary (2.125 is 2 + 1/8, 0.0625 is 1/16), so
    // comparing with == after a round trip is sound.
    full.transcribeSeconds = 0.25;
    full.formatSeconds = 1.5;
    full.totalSeconds = 2.125;
    full.markedWrong = true;
    full.destination = QStringLiteral("plain text");
    full.note = QStringLiteral("line one\nline two");
    full.insertSeconds = 0.0625;
    full.afterReleaseSeconds = 1.75;
    full.audioSeconds = 3;
    // Fields not set here keep the defaults of DictationRecord, so a changed default can show up
    // as a mismatch.
    DictationRecord bare;
    bare.id = QUuid(QStringLiteral("11111111-2222-4333-8444-555555555555"));
    bare.date = at(1715000200);
    bare.transcript = QStringLiteral("hello");
    bare.output = QStringLiteral("Hello.");
    return {full, bare};
}

inline QList<Snippet> snippets()
{
    return {{QUuid(QStringLiteral("C0FFEE00-1234-4ABC-9DEF-0123456789AB")),
             QStringLiteral("my address"), QStringLiteral("1 Main Street\nSpringfield/Ohio")}};
}

// The constructor takes its arguments by position, and many neighbours are strings: two swapped
// ones would still compile. The second sample leaves three optional arguments empty.
inline QList<DictationSample> samples()
{
    return {DictationSample(DictationSample::Kind::correction, QStringLiteral("the sequel"),
                            QStringLiteral("the sequel"), QStringLiteral("the SQL"),
                            QStringLiteral("org.xfce.mousepad"), QStringLiteral("dictate"),
                            QStringLiteral("en"), QStringLiteral("ok"),
                            QStringLiteral("B2C4E6A8-1357-4B9D-8E2F-0A1B2C3D4E5F"), true,
                            at(1715000300)),
            DictationSample(DictationSample::Kind::dictation, QStringLiteral("x squared"),
                            QStringLiteral("$x^2$"), std::nullopt, std::nullopt,
                            QStringLiteral("equation"), QStringLiteral("de"),
                            QStringLiteral("fellBack"), std::nullopt, false, at(1715000400))};
}

inline QList<FormatResult> formatResults()
{
    FormatResult full;
    full.text = QStringLiteral("Area $\\pi r^2$.");
    full.spans = {QStringLiteral("\\pi r^2")};
    full.hasMath = true;
    // The segments follow the text piece by piece: "Area ", the formula without its dollar signs,
    // then the full stop.
    full.segments = {Segment::text(QStringLiteral("Area ")),
                     Segment::math(QStringLiteral("\\pi r^2")), Segment::text(QStringLiteral("."))};
    full.status = FormatResult::Status::repaired;
    full.problem = QStringLiteral("KaTeX could not parse `\\pi r^`");
    full.llmCalls = 2;
    full.latencySeconds = 0.875;
    full.attemptSeconds = 0.5;
    full.anyFromCache = true;
    full.resolvedMode = DictationMode::equation;
    FormatResult bare;
    bare.text = QStringLiteral("Hello.");
    bare.segments = {Segment::text(QStringLiteral("Hello."))};
    return {full, bare};
}

// The line break inside the first phrase must be escaped, or it would split one JSON line in two.
// The slash in "and/or" stays bare here, unlike in the snippets.
inline QList<VoiceLabStore::Phrase> phrases()
{
    return {{QStringLiteral("prose-01"), QStringLiteral("dictate"),
             QStringLiteral("Send it to Zoë and/or Jörg, \"today\".\nThanks.")},
            {QStringLiteral("math-07"), QStringLiteral("equation"),
             QStringLiteral("x over y plus \\alpha")}};
}

} // namespace StoredFormatSamples
