#include "MainWindowFixture.h"
#include "Panels/HUDController.h"
#include "Shell/ModelParts.h"
#include "Windows/OnboardingView.h"

#include <QAbstractButton>
#include <QPushButton>

namespace {

using P = OnboardingPage;

class CardOverSetup : public MainWindowFixture
{ };

// On a 1366 × 768 screen the setup window, centred, leaves no room for the card above, below or
// beside it; the card resting above a bottom bar (460 wide, 453,572) would cover Back and
// Continue. On every page, for a short and a tall card, it goes where it covers none of the
// window's controls.
TEST_F(CardOverSetup, TheCardCoversNoControlOfACentredSetupWindow)
{
    makeReady();
    const QRect visible(0, 0, 1366, 768);
    for (const P page : allCases<P>()) {
        SCOPED_TRACE(rawValue(page).toStdString());
        OnboardingView setup(ModelParts::onboarding(*model), page, true, [] {});
        setup.resize(OnboardingView::size);
        setup.move((visible.width() - OnboardingView::size.width()) / 2,
                   (visible.height() - OnboardingView::size.height()) / 2);
        setup.show();
        settle();
        const HUDHost::Window window = HUDHost::windowOf(setup);
        ASSERT_EQ(window.frame, setup.frameGeometry());
        // Continue is one of the controls the card must leave free.
        const QRect next(setup.nextButton()->mapToGlobal(QPoint(0, 0)), setup.nextButton()->size());
        EXPECT_TRUE(window.controls.contains(next));

        for (const int height : {120, 136, 200}) {
            const QRect resting(453, 708 - height, 460, height);
            ASSERT_TRUE(resting.intersects(next));
            const QRect card = HUDController::awayFrom(window, visible, resting);
            EXPECT_TRUE(visible.contains(card)) << height;
            EXPECT_EQ(card.size(), resting.size());
            for (const QRect &control : window.controls)
                EXPECT_FALSE(card.intersects(control))
                    << height << ": card " << card.x() << "," << card.y() << " control "
                    << control.x() << "," << control.y() << " " << control.width() << "x"
                    << control.height();
        }
    }
}

} // namespace
