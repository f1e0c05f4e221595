/*
 * Writes a large history file of valid records, one JSON line each. The record count is worked out
 * from a sample line, then the records are encoded into a buffer that goes to disk in blocks.
 */
#include "LongHistory.h"

#include "DictationRecord.h"
#include "Support/Json.h"

#include <QFile>

namespace LongHistory {

QString transcript(qint64 index)
{
    return QStringLiteral("dictation %1 about the integral of x squared from zero to one, which "
                          "is one third")
        .arg(index);
}

qint64 write(const QString &path, qint64 bytes, const QDateTime &newest)
{
    // A record is a few hundred bytes: count them first, so that the dates end at `newest`.
    DictationRecord sample;
    sample.id = QUuid::createUuid();
    sample.date = newest;
    sample.transcript = transcript(0);
    sample.output = sample.transcript;
    const auto sampleLine = JSONEncoder::lines(Json(sample));
    if (!sampleLine)
        return 0;
    // The first 1 is the line feed, the last rounds up: 1000 bytes at 400 per line give 1000 / 401
    // + 1 = 3 records.
    const qint64 count = bytes / (sampleLine->size() + 1) + 1;

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    QByteArray block;
    for (qint64 i = 0; i < count; ++i) {
        DictationRecord record;
        record.id = QUuid::createUuid();
        // The last record gets exactly `newest`, the first count - 1 seconds earlier.
        record.date = newest.addSecs(i - count + 1);
        record.mode = DictationMode::dictate;
        record.transcript = transcript(i);
        record.output = record.transcript;
        record.status = FormatResult::Status::ok;
        block += *JSONEncoder::lines(Json(record));
        block += '\n';
        // Flushes at 4 MiB to bound memory, and at the last record to leave nothing behind.
        if (block.size() >= (4 << 20) || i + 1 == count) {
            if (file.write(block) != block.size())
                return 0;
            block.clear();
        }
    }
    return file.flush() ? count : 0;
}

} // namespace LongHistory
