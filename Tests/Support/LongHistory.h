#pragma once

// A history file far over what the store keeps, as another program or years of use could leave
// it: valid records, oldest first, one a second apart up to `newest`.

#include <QDateTime>
#include <QString>

namespace LongHistory {

// The transcript of record `index` (0: the oldest).
QString transcript(qint64 index);

// Writes at least `bytes` of records to `path`; gives how many, 0 when the file could not be
// written.
qint64 write(const QString &path, qint64 bytes, const QDateTime &newest);

} // namespace LongHistory
