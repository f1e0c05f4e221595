#pragma once

#include "Eval/AudioSubsetClip.h"
#include "Eval/Gold.h"

#include <QList>
#include <QStringList>

// The gold items that are read aloud for the end-to-end measurement, and their clip records.
namespace AudioSubset {

const QStringList &voices(); // "Allison (Enhanced)", "Daniel"
constexpr qsizetype itemsPerCategory = 5;

// Per category in report order, the first speakable items in input order.
QList<GoldItem> select(const QList<GoldItem> &items);
// Only letters (Unicode Alphabetic), spaces and straight apostrophes, judged per user-perceived
// character.
bool isSpeakable(const QString &text);
// Two clips per item, one per voice, named "<id>__<voice key>" under "eval/audio/".
QList<Clip> clips(const QList<GoldItem> &items);

} // namespace AudioSubset
