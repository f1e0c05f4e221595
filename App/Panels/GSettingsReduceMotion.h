#pragma once

// The desktop's reduce-motion preference: GSettings org.gnome.desktop.interface
// "enable-animations" turned off. Without that schema (or key) motion stays on. Read afresh at
// every call, never cached, so a change in the desktop's settings applies to the next animation.
namespace GSettingsReduceMotion {

bool reduceMotion();

} // namespace GSettingsReduceMotion
