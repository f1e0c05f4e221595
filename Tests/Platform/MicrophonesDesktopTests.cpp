// The microphones of the headless desktop's sound server: its two virtual sources, not the
// monitors of its outputs.
#include "Platform/Microphones.h"
#include "Support/PulseTesting.h"

#include <QSet>
#include <gtest/gtest.h>

TEST(Microphones, ListsTheVirtualSourcesButNoMonitors)
{
    const std::vector<Microphones::Device> inputs = Microphones::inputs();
    QStringList uids;
    QSet<uint32_t> ids;
    for (const auto &device : inputs) {
        uids << device.uid;
        ids << device.id;
        EXPECT_FALSE(device.isBuiltIn) << device.uid.toStdString();
        EXPECT_FALSE(device.isBluetooth) << device.uid.toStdString();
    }
    EXPECT_EQ(uids,
              (QStringList {QStringLiteral("parlo_microphone"), QStringLiteral("parlo_pipe")}));
    // A set drops duplicates, so equal sizes mean that no two devices share an id.
    EXPECT_EQ(ids.size(), qsizetype(inputs.size()));
    // Has to hold before the two elements are indexed below.
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].name, QStringLiteral("Microphone"));
    EXPECT_EQ(inputs[1].name, QStringLiteral("Pipe_Source"));
}

TEST(Microphones, DefaultInputIsTheServersDefaultSourceUnlessItIsAMonitor)
{
    const std::optional<Microphones::Device> standard = Microphones::defaultInput();
    ASSERT_TRUE(standard);
    EXPECT_EQ(standard->uid, QStringLiteral("parlo_microphone"));
    // With an empty preference the choice falls to the default, which stays because it is not a
    // Bluetooth device.
    EXPECT_EQ(Microphones::choose({}, Microphones::inputs(), standard), standard);

    ASSERT_TRUE(PulseTesting::pactl(
                    {QStringLiteral("set-default-source"), QStringLiteral("parlo_speaker.monitor")})
                    .has_value());
    const std::optional<Microphones::Device> monitor = Microphones::defaultInput();
    // The default goes back before the result is checked, so a failed expectation cannot leave the
    // monitor as the default for later tests. The answer was already taken above.
    PulseTesting::pactl({QStringLiteral("set-default-source"), QStringLiteral("parlo_microphone")});
    EXPECT_EQ(monitor, std::nullopt);
}
