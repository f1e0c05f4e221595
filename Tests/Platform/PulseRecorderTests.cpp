// The level measure and its observable holder.
#include "Interfaces/MicrophoneLevel.h"
#include "Platform/PulseRecorder.h"

#include <QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

TEST(PulseRecorderLevel, IsTwelveTimesTheRmsCappedAtOne)
{
    const std::vector<float> silence(320, 0.0f);
    EXPECT_EQ(PulseRecorder::level(silence.data(), silence.size()), 0.0f);
    // No samples at all must give 0, not the NaN of 0 / 0.
    EXPECT_EQ(PulseRecorder::level(nullptr, 0), 0.0f);

    // Alternating signs average to 0 but have an RMS of 1; 12 times that is capped at 1.
    std::vector<float> square(320);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i % 2 ? 1.0f : -1.0f;
    EXPECT_EQ(PulseRecorder::level(square.data(), square.size()), 1.0f);

    // 12 * 1/12 lands just on the cap.
    const std::vector<float> twelfth(320, 1.0f / 12.0f);
    EXPECT_EQ(PulseRecorder::level(twelfth.data(), twelfth.size()), 1.0f);

    // Below the cap the factor shows: 12 * 0.05 = 0.6.
    const std::vector<float> quiet(320, 0.05f);
    EXPECT_FLOAT_EQ(PulseRecorder::level(quiet.data(), quiet.size()), 0.6f);
}

TEST(MicrophoneLevel, StartsAtZeroAndAnnouncesEveryAssignment)
{
    MicrophoneLevel level;
    EXPECT_EQ(level.value(), 0.0f);
    QSignalSpy spy(&level, &MicrophoneLevel::valueChanged);
    level.setValue(0.5f);
    // Assigning the same value again still signals, so the three assignments give three signals.
    level.setValue(0.5f);
    level.setProperty("value", 0.0f);
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(1).at(0).toFloat(), 0.5f);
    EXPECT_EQ(level.value(), 0.0f);
}
