#pragma once

// Once the speech model is ready, the path a result takes to the field is warmed on a thread of
// the idle class, so that the first dictation after a start costs what later ones do and the
// warm-up never takes a processor from a dictation. Once per process.

class SpeechModelHolder;

namespace FirstDictationWarmUp {

// Starts the warm-up when `speech` turns ready (at once when it is). Main thread.
void whenReady(SpeechModelHolder &speech);

} // namespace FirstDictationWarmUp
