// The one blend of two colours that the key caps, the card buttons, the pill and the style share.
#include "Style/ColourMix.h"

#include <gtest/gtest.h>

namespace {

struct MixCase
{
    const char *name;
    QColor from, to;
    double amount;
    QColor expected;
};

TEST(ColourMix, MovesEveryChannelAndTheOpacityInAStraightLine)
{
    const QColor clear = QColor::fromRgbF(0, 0, 0, 0);
    // Halfway from (0, 100, 200) to (200, 100, 0) each channel meets at 100. From clear black to
    // opaque white, colour and opacity both reach 0.5, so the channels are blended without being
    // weighted by their opacity.
    const MixCase cases[] = {
        {"nothing moved keeps the first", QColor(10, 20, 30), QColor(250, 240, 230), 0,
         QColor(10, 20, 30)},
        {"all the way gives the second", QColor(10, 20, 30), QColor(250, 240, 230), 1,
         QColor(250, 240, 230)},
        {"halfway is the middle", QColor(0, 100, 200), QColor(200, 100, 0), 0.5,
         QColor(100, 100, 100)},
        {"opacity moves too", clear, QColor(255, 255, 255), 0.5,
         QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.5f)},
    };
    for (const MixCase &c : cases) {
        const QColor got = mixed(c.from, c.to, c.amount);
        // The tolerance is below one step of an 8-bit channel (1/255, about 0.0039), so a channel
        // that is off by one fails.
        EXPECT_NEAR(got.redF(), c.expected.redF(), 0.003) << c.name;
        EXPECT_NEAR(got.greenF(), c.expected.greenF(), 0.003) << c.name;
        EXPECT_NEAR(got.blueF(), c.expected.blueF(), 0.003) << c.name;
        EXPECT_NEAR(got.alphaF(), c.expected.alphaF(), 0.003) << c.name;
    }
}

} // namespace
