#pragma once

// The web engine that draws formulas reports on the terminal: a start-up report of the Qt side
// and the Chromium side's own log lines, in this process and its helper processes. Parlo writes
// to standard error only when asked, so they stay off unless TESSEL_RENDER_DEBUG is "1".

#include <QtGlobal>
#include <utility>

namespace RendererLogging {

// Must run before the first web page or view exists; later it changes nothing. Calling it again
// does no harm. A Chromium log level the user set in QTWEBENGINE_CHROMIUM_FLAGS is kept.
void quietUnlessDebugging();

// How many of the formula renderer's message lines reach the log: at most `perSecond` in any
// second and `total` in all, so that a child that writes without end cannot fill the log. The
// lines left out are counted, for one line that says how many.
class MessageBudget
{
public:
    static constexpr int defaultPerSecond = 20;
    static constexpr qint64 defaultTotal = 200;

    explicit MessageBudget(int perSecond = defaultPerSecond, qint64 total = defaultTotal)
        : m_perSecond(perSecond), m_total(total)
    { }

    // Whether a line that comes at `now` (seconds, on any monotonic scale) may be logged.
    bool open(double now);
    // Takes a line that came at `now`: true when it is to be logged, else it is counted.
    bool take(double now);
    // Counts lines left out without looking at them (open() was false).
    void drop(qint64 count) { m_dropped += count; }
    // The lines left out since it was last asked.
    qint64 takeDropped() { return std::exchange(m_dropped, 0); }

private:
    int m_perSecond;
    qint64 m_total;
    qint64 m_logged = 0;
    int m_inSecond = 0;
    double m_secondStart = -1e300;
    qint64 m_dropped = 0;
};

} // namespace RendererLogging
