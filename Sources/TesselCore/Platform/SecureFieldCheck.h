#pragma once

// Whether the keyboard focus is in a password field. X11 has no global secure-input flag, so
// the focused element's role tells.

#include "Platform/AtSpi/AccessibleNode.h"

#include <optional>

namespace SecureFieldCheck {

// True for a password field, false for any other focus, none when no focus can be found.
// Blocks on the AT-SPI thread for at most a few `timeout`s (seconds).
std::optional<bool> focusIsSecureField(float timeout);

// The rule on an element already found.
std::optional<bool> isSecureField(const AccessibleNode *focus);

} // namespace SecureFieldCheck
