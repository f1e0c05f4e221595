/*
 * Compares the rows of the picker that SettingsView makes for itself, given none here, with
 * "Automatic" followed by the names from Microphones::inputs(). At least one input is required, as
 * an empty list would test nothing.
 */
#include "SettingsFixture.h"
#include "Shell/ModelParts.h"

using SettingsMicrophoneDesktopTests = SettingsFixture;

// The picker on the headless desktop's sound server lists its virtual microphones.
TEST_F(SettingsMicrophoneDesktopTests, ListsTheSoundServersInputs)
{
    make();
    const std::vector<Microphones::Device> inputs = Microphones::inputs();
    ASSERT_FALSE(inputs.empty());
    SettingsView settings(ModelParts::settings(*model), false);
    settings.show();
    settle();
    auto *microphones = settings.findChild<MicrophonePicker *>();
    ASSERT_NE(microphones, nullptr);
    QStringList expected {"Automatic"};
    for (const Microphones::Device &device : inputs)
        expected << device.name;
    EXPECT_EQ(rows(microphones), expected);
}
