#include "DictationRecord.h"

#include "Support/Text.h"

namespace {

bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || Text::canonicallyEqual(*a, *b);
}

bool sameTexts(const QStringList &a, const QStringList &b)
{
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const QString &x, const QString &y) { return Text::canonicallyEqual(x, y); });
}

template<typename T> void putIfPresent(Json &j, const char *key, const std::optional<T> &value)
{
    if (value)
        j[key] = *value;
}

} // namespace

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

void to_json(Json &j, const DictationRecord &record)
{
    j = Json {{"id", record.id},
              {"date", record.date},
              {"mode", record.mode},
              {"transcript", record.transcript},
              {"output", record.output},
              {"spans", record.spans},
              {"status", record.status},
              {"transcribeSeconds", record.transcribeSeconds},
              {"formatSeconds", record.formatSeconds},
              {"totalSeconds", record.totalSeconds},
              {"markedWrong", record.markedWrong}};
    putIfPresent(j, "appBundleIdentifier", record.appBundleIdentifier);
    putIfPresent(j, "destination", record.destination);
    putIfPresent(j, "note", record.note);
    putIfPresent(j, "insertSeconds", record.insertSeconds);
    putIfPresent(j, "afterReleaseSeconds", record.afterReleaseSeconds);
    putIfPresent(j, "audioSeconds", record.audioSeconds);
}

void from_json(const Json &j, DictationRecord &record)
{
    using namespace JsonCoding;
    requireObject(j, "DictationRecord");
    DictationRecord r;
    r.id = required<QUuid>(j, "id");
    r.date = required<QDateTime>(j, "date");
    r.mode = required<DictationMode>(j, "mode");
    r.appBundleIdentifier = optional<QString>(j, "appBundleIdentifier");
    r.transcript = required<QString>(j, "transcript");
    r.output = required<QString>(j, "output");
    r.spans = required<QStringList>(j, "spans");
    r.status = required<FormatResult::Status>(j, "status");
    r.transcribeSeconds = required<double>(j, "transcribeSeconds");
    r.formatSeconds = required<double>(j, "formatSeconds");
    r.totalSeconds = required<double>(j, "totalSeconds");
    r.markedWrong = required<bool>(j, "markedWrong");
    r.destination = optional<QString>(j, "destination");
    r.note = optional<QString>(j, "note");
    r.insertSeconds = optional<double>(j, "insertSeconds");
    r.afterReleaseSeconds = optional<double>(j, "afterReleaseSeconds");
    r.audioSeconds = optional<double>(j, "audioSeconds");
    record = std::move(r);
}
