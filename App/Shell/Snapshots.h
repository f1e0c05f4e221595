#pragma once

#include <QString>
#include <cstdint>

// The "--snapshot" mode: every window, panel and bar state drawn in light and dark into PNG files,
// around one application model built in a sample environment and never launched.
namespace Snapshots {

// Draws every picture into `folder` (made with its parents when missing), prints
// "wrote N snapshots to <folder>" and gives 0 when at least one file was written, else 1.
// Needs a QApplication; main thread only. Leaves PARLO_DATA_DIR pointing at the removed sample
// data folder and the keychain off, so it is meant to run once per process.
std::int32_t run(const QString &folder);

} // namespace Snapshots
