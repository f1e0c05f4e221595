#pragma once

#include "DictationRecord.h"

#include <QStringList>

// The transcripts of `records`, in order: what a list or a filter kept, in one comparable value.
inline QStringList transcripts(const DictationRecords &records)
{
    QStringList result;
    for (const DictationRecord &r : records)
        result.append(r.transcript);
    return result;
}
