#pragma once

// The history's files line by line: records read from a file's end, kept aside when a rewrite
// would lose what could not be read, written whole or appended in place (HistoryStore).

#include "DictationRecord.h"
#include "HistoryRetention.h"
#include "Support/Files.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <limits>
#include <optional>

namespace HistoryFile {

struct Reading
{
    DictationRecords records; // oldest first
    qsizetype unreadable = 0; // lines that are not records
    bool refused = false; // something is at the path but it could not be read at all
    QString refusal; // why, when refused
    bool olderLeft = false; // the reading stopped with older lines left unread
};

using Counts = std::function<bool(const DictationRecord &)>;

// The file's records, read from its end and stopping once `wanted` of them are ones `counts`
// takes (all of them when it is empty); lines that are not records are skipped. A file that
// holds far more than a store ever keeps costs only its newest lines.
Reading readFile(const QString &path, qsizetype wanted = std::numeric_limits<qsizetype>::max(),
                 const Counts &counts = {});
// Sets aside what the rewrite would lose and tells the user once what went, naming the file and
// never what it held.
void keepAside(const QString &path, const QString &what, const Reading &reading);
// The newest records the retention keeps, as many as the history shows and `extra` more (the
// records the store could not write yet may replace some): older lines are not read.
Reading readHistory(const QString &path, HistoryRetention retention, qsizetype extra,
                    const QDateTime &now);
std::optional<QByteArray> encodedLine(const DictationRecord &record);
Files::WriteResult writeLines(const QString &path, const DictationRecords &records);
Files::WriteResult writeFeedback(const QString &path, const DictationRecords &records);
// Appends in place. A file that does not end with a line break (cut short by a crash) gets one
// first, so that the new line does not merge into its last one. A line that cannot be written
// whole is cut off again, so the file stays as it was.
Files::WriteResult appendLine(const QString &path, const QByteArray &line);

} // namespace HistoryFile
