/*
 * Defines when two dictation records are equal and how a record maps to JSON. Texts are compared
 * by canonical equivalence, so a precomposed "é" equals "e" with a combining accent, which
 * QString's own comparison would tell apart.
 */
#include "DictationRecord.h"

#include "Support/JsonFields.h"
#include "Support/Text.h"

namespace {

bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // An absent text differs from an empty one. Once presence agrees, testing a alone is enough
    // before both are dereferenced.
    if (a.has_value() != b.has_value())
        return false;
    return !a || Text::canonicallyEqual(*a, *b);
}

bool sameTexts(const QStringList &a, const QStringList &b)
{
    // Giving both end iterators makes lists of different length unequal instead of reading past
    // the shorter one.
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const QString &x, const QString &y) { return Text::canonicallyEqual(x, y); });
}

} // namespace

// Written out by hand, so a new field must be added here as well as to the JSON list below.
bool DictationRecord::operator==(const DictationRecord &other) const
{
    return id == other.id && date == other.date && mode == other.mode
        && sameText(appBundleIdentifier, other.appBundleIdentifier)
        && Text::canonicallyEqual(transcript, other.transcript)
        && Text::canonicallyEqual(output, other.output) && sameTexts(spans, other.spans)
        && status == other.status && transcribeSeconds == other.transcribeSeconds
        && formatSeconds == other.formatSeconds && totalSeconds == other.totalSeconds
        && markedWrong == other.markedWrong && sameText(destination, other.destination)
        && sameText(note, other.note) && insertSeconds == other.insertSeconds
        && afterReleaseSeconds == other.afterReleaseSeconds && audioSeconds == other.audioSeconds;
}

TESSEL_JSON_FIELDS(DictationRecord, id, date, mode, appBundleIdentifier, transcript, output, spans,
                   status, transcribeSeconds, formatSeconds, totalSeconds, markedWrong, destination,
                   note, insertSeconds, afterReleaseSeconds, audioSeconds)
