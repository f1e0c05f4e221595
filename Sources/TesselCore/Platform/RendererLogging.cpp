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

} // namespace RendererLogging
