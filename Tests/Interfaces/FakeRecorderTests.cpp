/*
 * Checks the fake microphone: start() loads the next scripted recording, hear() adds samples while
 * it runs, and stop() returns the lot. A scripted start failure and the generated signals are
 * covered too.
 */
#include "Support/FakeFailure.h"
#include "Support/FakeRecorder.h"

#include <gtest/gtest.h>

TEST(FakeRecorder, EachStartTakesTheNextRecordingAndHearsMore)
{
    FakeRecorder recorder;
    std::vector<float> levels;
    recorder.onLevel = [&](float level) { levels.push_back(level); };
    recorder.recordings = {{0.1f, 0.2f}};

    recorder.hear({0.9f}); // not recording: ignored
    recorder.start();
    recorder.hear({0.5f, -0.75f});
    EXPECT_EQ(recorder.snapshot(), (std::vector<float> {0.1f, 0.2f, 0.5f, -0.75f}));
    // The argument is a count of samples to skip: 3 of 4 leaves the last one, and 4 leaves
    // nothing.
    EXPECT_EQ(recorder.samplesSince(3), (std::vector<float> {-0.75f}));
    EXPECT_TRUE(recorder.samplesSince(4).empty());
    EXPECT_EQ(recorder.stop(), (std::vector<float> {0.1f, 0.2f, 0.5f, -0.75f}));
    // The level is the largest magnitude heard, so 0.5 and -0.75 give 0.75. The scripted samples
    // and the ignored 0.9 report none.
    EXPECT_EQ(levels, (std::vector<float> {0.75f}));

    recorder.start(); // nothing scripted is left: silence
    EXPECT_TRUE(recorder.stop().empty());
    EXPECT_EQ(recorder.starts, 2);
    EXPECT_EQ(recorder.stops, 2);
}

TEST(FakeRecorder, StartFailsWhileAFailureIsSet)
{
    FakeRecorder recorder;
    recorder.startFailure = FakeFailure::make(QStringLiteral("No microphone input available"));
    EXPECT_THROW(recorder.start(), FakeFailure);
    EXPECT_FALSE(recorder.recording);
    recorder.startFailure = nullptr;
    recorder.start();
    EXPECT_TRUE(recorder.recording);
    // The start that threw counts as well.
    EXPECT_EQ(recorder.starts, 2);
}

TEST(FakeRecorder, SignalsLastTheirLength)
{
    // At 16,000 samples a second, half a second is 8,000.
    EXPECT_EQ(FakeRecorder::silence(0.5).size(), 8000u);
    const auto speech = FakeRecorder::speechLike(1.0);
    ASSERT_EQ(speech.size(), 16000u);
    // Loud and quiet stretches alternate: the first 5 ms are near silent, the middle of the
    // first syllable is not.
    float start = 0, middle = 0;
    // 80 samples are 5 ms; the second window begins at sample 2000, which is 125 ms in.
    for (size_t i = 0; i < 80; ++i) {
        start = std::max(start, std::abs(speech[i]));
        middle = std::max(middle, std::abs(speech[2000 + i]));
    }
    EXPECT_LT(start, 0.01f);
    EXPECT_GT(middle, 0.25f);
}
