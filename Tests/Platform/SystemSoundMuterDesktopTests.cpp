// Muting the built-in speaker on the headless desktop's sound server. Its null sinks are not
// built in, so each test adds one that says it is (an internal form factor) and makes it the
// default output.
#include "Platform/SystemSoundMuter.h"
#include "Support/PulseTesting.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using PulseTesting::pactl;

namespace {

// Runs a real muter against a live sound server and compares the sink's mute state, the device the
// muter says it muted and the name kept in the settings file. The fixture loads the built-in sink
// before a test and unloads it afterwards, while the other sink has to be on the server already.
// Mute state on the server outlives a test, so the teardown clears it on the sink that stays.
const QString builtInSink = QStringLiteral("parlo_test_builtin");
const QString otherSink = QStringLiteral("parlo_speaker");

class SystemSoundMuterDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // pactl prints the index of the loaded module, which the teardown needs to unload it. A
        // failed call becomes an empty string and stops the test at the assertion below.
        module = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                        QStringLiteral("sink_name=") + builtInSink,
                        QStringLiteral("sink_properties=device.form_factor=internal")})
                     .value_or(QString());
        ASSERT_FALSE(module.isEmpty());
        ASSERT_TRUE(pactl({QStringLiteral("set-default-sink"), builtInSink}).has_value());
        // A sink that starts out muted would count as muted by someone else, and the muter would
        // leave it alone.
        ASSERT_FALSE(isMuted(builtInSink));
    }
    void TearDown() override
    {
        // GoogleTest runs this even after a failed setup, so the module may be empty here.
        pactl({QStringLiteral("set-default-sink"), otherSink});
        if (!module.isEmpty())
            pactl({QStringLiteral("unload-module"), module});
        pactl({QStringLiteral("set-sink-mute"), otherSink, QStringLiteral("0")});
    }

    static bool isMuted(const QString &sink)
    {
        // A failed call holds no value, which compares unequal and so reads as not muted.
        return pactl({QStringLiteral("get-sink-mute"), sink}) == QStringLiteral("Mute: yes");
    }
    static void setMuted(const QString &sink, bool muted)
    {
        pactl({QStringLiteral("set-sink-mute"), sink,
               muted ? QStringLiteral("1") : QStringLiteral("0")});
    }
    QVariant remembered() const
    {
        // Read from disk, as the next run would.
        return QSettings(suitePath, QSettings::IniFormat).value(SystemSoundMuter::mutedDeviceKey);
    }

    // Members are built in this order: the path needs the directory, and the settings need the
    // path.
    QTemporaryDir dir;
    QString suitePath = dir.filePath(QStringLiteral("com.brightfen.parlo.conf"));
    std::shared_ptr<QSettings> defaults
        = std::make_shared<QSettings>(suitePath, QSettings::IniFormat);
    QString module;
};

} // namespace

TEST_F(SystemSoundMuterDesktop, MutesOnceAndRestoresOnce)
{
    SystemSoundMuter muter(defaults);
    muter.muteForDictation();
    EXPECT_TRUE(isMuted(builtInSink));
    EXPECT_TRUE(muter.mutedDevice());
    EXPECT_EQ(remembered(), builtInSink);

    muter.muteForDictation();
    setMuted(builtInSink, false); // a second mute would not be undone by one restore
    muter.muteForDictation();
    EXPECT_FALSE(isMuted(builtInSink));
    // Muted again by hand, so that the restore below has something to undo.
    setMuted(builtInSink, true);

    muter.restore();
    EXPECT_FALSE(isMuted(builtInSink));
    EXPECT_EQ(muter.mutedDevice(), std::nullopt);
    EXPECT_FALSE(remembered().isValid());
    muter.restore(); // harmless when idle
    EXPECT_FALSE(isMuted(builtInSink));
}

TEST_F(SystemSoundMuterDesktop, LeavesASpeakerMutedByOthersMuted)
{
    setMuted(builtInSink, true);
    SystemSoundMuter muter(defaults);
    muter.muteForDictation();
    EXPECT_EQ(muter.mutedDevice(), std::nullopt);
    EXPECT_FALSE(remembered().isValid());
    muter.restore();
    EXPECT_TRUE(isMuted(builtInSink));
}

TEST_F(SystemSoundMuterDesktop, LeavesAnOutputThatIsNotBuiltInAlone)
{
    ASSERT_TRUE(pactl({QStringLiteral("set-default-sink"), otherSink}).has_value());
    SystemSoundMuter muter(defaults);
    muter.muteForDictation();
    EXPECT_FALSE(isMuted(otherSink));
    EXPECT_EQ(muter.mutedDevice(), std::nullopt);
    EXPECT_FALSE(remembered().isValid());
}

TEST_F(SystemSoundMuterDesktop, NextRunUnmutesWhatACrashedRunLeftMuted)
{
    {
        // The run ends without restore, as a crash would.
        SystemSoundMuter crashed(std::make_shared<QSettings>(suitePath, QSettings::IniFormat));
        crashed.muteForDictation();
        ASSERT_TRUE(isMuted(builtInSink));
    }
    ASSERT_EQ(remembered(), builtInSink);

    // Nothing is called on this muter before the checks: constructing it on the same settings file
    // is what unmutes the sink and clears the key.
    SystemSoundMuter next(std::make_shared<QSettings>(suitePath, QSettings::IniFormat));
    EXPECT_FALSE(isMuted(builtInSink));
    EXPECT_FALSE(remembered().isValid());
    EXPECT_EQ(next.mutedDevice(), std::nullopt);
}

TEST_F(SystemSoundMuterDesktop, ARememberedDeviceThatIsGoneIsForgotten)
{
    // A muted bystander: it must stay muted, which shows that no other sink is unmuted in place of
    // the missing one.
    setMuted(otherSink, true);
    defaults->setValue(SystemSoundMuter::mutedDeviceKey, QStringLiteral("parlo_unplugged"));
    defaults->sync();
    SystemSoundMuter muter(defaults);
    EXPECT_FALSE(remembered().isValid());
    EXPECT_TRUE(isMuted(otherSink));
    EXPECT_FALSE(isMuted(builtInSink));
}
