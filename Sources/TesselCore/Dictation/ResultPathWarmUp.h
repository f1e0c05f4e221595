#pragma once

// The work a recognised sentence goes through on its way to the field, done once on a sample
// before the first dictation: the word list and the name dictionary of the insertion context,
// the formatter's message and the reading of its answer (KaTeX checks every formula: the script
// engine's first calls are the slow ones), the finishing of the result, the plans of the common
// insertion methods and the readable form the card and the history show. Nothing is stored,
// sent or shown; the first dictation then costs what later ones cost.
namespace ResultPathWarmUp {

// Blocks for a while (tens of milliseconds, more on a busy computer): run it off the main
// thread, at a low priority. Safe beside dictations: every piece it uses is read-only after its
// one-time loading or answers one call at a time.
void run();

} // namespace ResultPathWarmUp
