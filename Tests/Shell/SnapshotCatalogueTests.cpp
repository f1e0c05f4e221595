// The snapshot catalogue's pictures are stills: what a step sets up stays in its picture however
// long the picture takes to draw.

#include "AppModelFixture.h"

#include "Panels/HUDController.h"
#include "Panels/HUDView.h"
#include "Shell/SnapshotCatalogue.h"

#include <QWidget>
#include <memory>

namespace {

class SnapshotCatalogueCards : public AppModelFixture
{ };

// On a busy machine the light picture of a card can take longer than the card stays up; the dark
// picture drawn after it must still show the card, not the empty state its dismissal leaves.
TEST_F(SnapshotCatalogueCards, ACardKeepsItsStateAfterTheCardsOwnTimeIsUp)
{
    panels = true; // the card's own panel dismisses it when its time is up
    make();
    int cards = 0;
    for (const SnapshotStep &step : SnapshotCatalogue::steps(*model)) {
        const QString name = step.picture.baseName;
        if (!name.startsWith(QStringLiteral("card-")))
            continue;
        ++cards;
        step.before();
        VirtualClock::settle();
        const DictationState shown = controller().state();
        ASSERT_NE(shown.kind(), DictationState::Kind::idle) << qPrintable(name);
        for (int picture = 0; picture < 2; ++picture) {
            const std::unique_ptr<QWidget> content(step.picture.content());
            const auto *card = qobject_cast<HUDView *>(content.get());
            ASSERT_NE(card, nullptr) << qPrintable(name);
            clock->advance(HUDController::editableResultSeconds + 1);
            VirtualClock::settle();
            EXPECT_EQ(card->state(), shown) << qPrintable(name) << " picture " << picture;
        }
    }
    EXPECT_EQ(cards, 2);
}

} // namespace
