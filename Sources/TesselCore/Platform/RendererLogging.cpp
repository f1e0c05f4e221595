#include "Platform/RendererLogging.h"

#include "Support/Logging.h"

#include <QByteArray>

namespace RendererLogging {

void quietUnlessDebugging()
{
    // Chromium reads its flags once, when the engine starts; its helper processes inherit the
    // level. 3 keeps only fatal messages, unless the renderer is being debugged.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (qgetenv("TESSEL_RENDER_DEBUG") != "1" && !flags.contains("--log-level")) {
        if (!flags.isEmpty())
            flags += ' ';
        flags += "--log-level=3";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
    // The engine's start-up report and the console lines of our own pages.
    Logging::applyEnvironment();
}

bool MessageBudget::open(double now)
{
    if (now >= m_secondStart + 1) {
        m_secondStart = now;
        m_inSecond = 0;
    }
    return m_inSecond < m_perSecond && m_logged < m_total;
}

bool MessageBudget::take(double now)
{
    if (!open(now)) {
        ++m_dropped;
        return false;
    }
    ++m_inSecond;
    ++m_logged;
    return true;
}

} // namespace RendererLogging
