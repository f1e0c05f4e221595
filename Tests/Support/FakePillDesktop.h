#pragma once

// A desktop for the floating panels' tests, in Qt's coordinates: by default one 1440 × 900 screen
// whose bottom 25 pixels a panel takes, the pointer at (700, 400). The first screen is the main
// one unless `noMainScreen` is set.

#include "Panels/PillDesktop.h"

class FakePillDesktop : public PillDesktop
{
public:
    QList<PillScreen> screens() override { return screenList; }
    std::optional<PillScreen> mainScreen() override
    {
        if (noMainScreen || screenList.isEmpty())
            return std::nullopt;
        return screenList.first();
    }
    QPointF mouse() override { return pointer; }

    QList<PillScreen> screenList {{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875)}};
    bool noMainScreen = false;
    QPointF pointer {700, 400};
};
