/*
 * Builds finished dictation records whose ids are fresh and whose dates count back from one fixed
 * UTC noon.
 */
#pragma once

#include "DictationRecord.h"

// Records for the history tests, dated relative to a fixed moment.
inline const QDateTime historyNow = QDateTime(QDate(2026, 6, 10), QTime(12, 0), Qt::UTC);

// A larger offset is older: 60 gives 11:59:00. Output equals the transcript.
inline DictationRecord historyRecord(const QString &transcript, qint64 secondsBeforeNow = 0)
{
    DictationRecord r;
    r.id = QUuid::createUuid();
    r.date = historyNow.addSecs(-secondsBeforeNow);
    r.mode = DictationMode::autoDetect;
    r.transcript = transcript;
    r.output = transcript;
    r.status = FormatResult::Status::ok;
    r.transcribeSeconds = 0.5;
    r.formatSeconds = 0.25;
    r.totalSeconds = 1.5;
    return r;
}
