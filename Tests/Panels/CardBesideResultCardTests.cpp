// The card never covers the result card ("Copied, not typed") and its countdown: on a 640 × 512
// screen the card above the bar and the result card in the corner would overlap.
#include "Panels/HUDController.h"
#include "Panels/HUDGeometry.h"
#include "Panels/HUDHost.h"
#include "Panels/ResultBoxController.h"
#include "Panels/ResultBoxPanel.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// 640 × 512 with a 25-pixel panel along the bottom, in Qt's coordinates.
const QRect visible(0, 0, 640, 487);

// The result card in its corner and the card above a bar in the middle of the bottom edge.
QRect resultCard(int height)
{
    return ResultBoxController::frame(QRectF(visible), QSize(ResultBoxView::cardWidth, height));
}

QRect cardAboveTheBar(int height)
{
    // The bar's panel 360 × 48, 8 above the visible bottom, its anchor in the middle.
    const QRectF placementVisible(0, 25, 640, 487);
    const QRectF bar(140, 33, 360, 48);
    const HUDGeometry::Beside beside = HUDGeometry::besideBar(
        placementVisible, bar, 320, QSizeF(HUDGeometry::cardWidth, height));
    // Bottom-left to Qt's: y flips within the 512-high screen.
    return QRect(int(beside.frame.x()), int(512 - beside.frame.y() - beside.frame.height()),
                 int(beside.frame.width()), int(beside.frame.height()));
}

} // namespace

TEST(CardBesideResultCard, OnASmallScreenTheCardGoesWhereItCoversNoneOfTheResultCard)
{
    for (const int cardHeight : {120, 150, 200})
        for (const int resultHeight : {140, 170, 230}) {
            SCOPED_TRACE(std::to_string(cardHeight) + " over " + std::to_string(resultHeight));
            const QRect result = resultCard(resultHeight);
            const QRect card = cardAboveTheBar(cardHeight);
            ASSERT_TRUE(card.intersects(result)) << "the case shows no overlap to avoid";
            const QRect placed = HUDController::awayFrom(std::nullopt, visible, card, {result});
            EXPECT_FALSE(placed.intersects(result)) << placed.x() << "," << placed.y() << " "
                                                    << placed.width() << "x" << placed.height();
            EXPECT_TRUE(visible.contains(placed));
            EXPECT_EQ(placed.size(), card.size());
        }
    // Clear of the result card already: the card stays where the bar puts it.
    const QRect card = cardAboveTheBar(120);
    EXPECT_EQ(HUDController::awayFrom(std::nullopt, visible, card, {QRect(0, 0, 100, 80)}), card);
    EXPECT_EQ(HUDController::awayFrom(std::nullopt, visible, card, {}), card);
}

TEST(CardBesideResultCard, ClearOfOurWindowAndOfTheResultCardAtOnce)
{
    // A window over the upper half with a button in it, and the result card in the corner: the
    // card covers neither the button nor the result card.
    const HUDHost::Window window {QRect(0, 0, 640, 300), {QRect(20, 250, 120, 30)}};
    const QRect result = resultCard(170);
    const QRect card = cardAboveTheBar(150);
    const QRect placed = HUDController::awayFrom(window, visible, card, {result});
    EXPECT_FALSE(placed.intersects(result));
    for (const QRect &control : window.controls)
        EXPECT_FALSE(placed.intersects(control));
    EXPECT_TRUE(visible.contains(placed));
}

TEST(CardBesideResultCard, TheHostFindsTheResultCardWhileItShows)
{
    EXPECT_TRUE(HUDHost::ourResultCards().isEmpty());
    ResultBoxPanel panel;
    panel.setGeometry(resultCard(170));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const QList<QRect> found = HUDHost::ourResultCards();
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(found.first().contains(resultCard(170).center()));
    panel.hide();
    EXPECT_TRUE(HUDHost::ourResultCards().isEmpty());
}
