#pragma once

// Where the floating panels find the screens and the pointer, in Qt's coordinates. The
// application uses Qt's own (`qt()`: frame = geometry, visible frame = available geometry, the
// primary screen as the main one, QCursor::pos); tests hand in a desktop of their own. Asked on
// the main thread whenever a panel is placed.

#include "PillGeometry.h"

#include <QList>
#include <QPointF>
#include <memory>
#include <optional>

class PillDesktop
{
public:
    virtual ~PillDesktop() = default;

    virtual QList<PillScreen> screens() = 0;
    // None when there is no screen at all.
    virtual std::optional<PillScreen> mainScreen() = 0;
    virtual QPointF mouse() = 0;

    // Qt's screens and pointer.
    static std::shared_ptr<PillDesktop> qt();
};
