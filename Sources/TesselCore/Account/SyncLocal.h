#pragma once

// The local side of a sync, and the lists handed back to the application after a merge.

#include "Correction.h"
#include "Snippet.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

struct SyncLocal
{
    QStringList words; // the dictionary words, in the user's order
    QList<Snippet> snippets;
    QList<Correction> corrections;
    QMap<QString, QString> preferences; // preference key → value text

    // Lists compare element by element, in order.
    bool operator==(const SyncLocal &) const = default;
};
