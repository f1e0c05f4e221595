#pragma once

// The stock phrases recognisers invent when fed silence or steady noise, so that such a
// transcript counts as no speech at all. Pure and thread-safe.

#include "Speech/SpeechPresence.h"

#include <QSet>
#include <QString>

namespace TranscriptNoise {

// Lower-case phrases in the normalised form `isNoise` compares with.
const QSet<QString> &stockPhrases();

// True when `transcript`, heard over a recording of `presence`, is to be treated as no speech.
bool isNoise(const QString &transcript, SpeechPresence presence);

} // namespace TranscriptNoise
