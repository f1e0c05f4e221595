#pragma once

// The web engine that draws formulas reports on the terminal: a start-up report of the Qt side
// and the Chromium side's own log lines, in this process and its helper processes. Parlo writes
// to standard error only when asked, so they stay off unless TESSEL_RENDER_DEBUG is "1".

namespace RendererLogging {

// Must run before the first web page or view exists; later it changes nothing. Calling it again
// does no harm. A Chromium log level the user set in QTWEBENGINE_CHROMIUM_FLAGS is kept.
void quietUnlessDebugging();

} // namespace RendererLogging
