/*
 * Checks what a newly built controller reports before any input: it is idle, holds no record,
 * nothing to place and no queued press, and its recording limits, silence limit and polling
 * interval have their default values.
 */
#include "Support/ControllerFixture.h"

// The controller's fields, its defaults and the change rule.

class DictationControllerState : public ControllerFixture
{ };

TEST_F(DictationControllerState, NewControllerIsIdleAndEmpty)
{
    EXPECT_EQ(controller->state(), DictationState::idle());
    EXPECT_FALSE(controller->lastRecord());
    EXPECT_FALSE(controller->toPlace());
    EXPECT_FALSE(controller->isHandsFree());
    EXPECT_FALSE(controller->hasQueuedPress());
    EXPECT_EQ(controller->level(), 0.0f);
    EXPECT_EQ(controller->maximumRecordingSeconds, 120);
    EXPECT_EQ(controller->maximumHandsFreeSeconds, 300);
    EXPECT_EQ(controller->handsFreeSilenceSeconds, 30);
    EXPECT_EQ(controller->incrementalPollSeconds, 0.2);
}
