#pragma once

// The accessibility bus's own switches (org.a11y.Status on org.a11y.Bus): whether the desktop has
// accessibility on, whether a screen reader runs, and the request to turn accessibility on. These
// are session-bus properties, not libatspi calls, so any thread may ask; every call is bounded.

namespace AtSpiStatus {

// IsEnabled, asked within `timeoutMs`; false when the bus does not answer.
bool enabled(int timeoutMs = 500);
// ScreenReaderEnabled, asked within `timeoutMs`; false when the bus does not answer.
bool screenReaderEnabled(int timeoutMs = 500);
// Sets IsEnabled. With `waitMs` > 0 the call waits that long for the bus to take it; with 0 it
// is only sent.
void requestEnabled(int waitMs = 0);

} // namespace AtSpiStatus
