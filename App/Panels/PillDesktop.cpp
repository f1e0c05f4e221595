/*
 * Answers the floating panels' questions about screens and pointer straight from QGuiApplication
 * and QCursor; it keeps no state, so each call sees the desktop as it is at that moment.
 */
#include "PillDesktop.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace {

PillScreen describe(const QScreen *screen)
{
    return {QRectF(screen->geometry()), QRectF(screen->availableGeometry())};
}

class QtDesktop final : public PillDesktop
{
public:
    QList<PillScreen> screens() override
    {
        QList<PillScreen> screens;
        for (const QScreen *screen : QGuiApplication::screens())
            screens.append(describe(screen));
        return screens;
    }

    std::optional<PillScreen> mainScreen() override
    {
        // primaryScreen() is null when no screen is connected, which becomes nullopt here.
        if (const QScreen *primary = QGuiApplication::primaryScreen())
            return describe(primary);
        return std::nullopt;
    }

    QPointF mouse() override { return QPointF(QCursor::pos()); }
};

} // namespace

std::shared_ptr<PillDesktop> PillDesktop::qt()
{
    return std::make_shared<QtDesktop>();
}
