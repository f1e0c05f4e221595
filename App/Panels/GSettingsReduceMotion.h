#pragma once

// The desktop's reduce-motion preference: GSettings org.gnome.desktop.interface
// "enable-animations" turned off. Without that schema (or key) motion stays on. The key is read
// at every call through one settings object kept for the process, so a change in the desktop's
// settings applies to the next animation. Main thread only.
namespace GSettingsReduceMotion {

bool reduceMotion();

} // namespace GSettingsReduceMotion
