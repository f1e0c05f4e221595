#include "Panels/GSettingsReduceMotion.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

// The real reader against GSettings' key-file back end in the test's private configuration
// folder. The back end is chosen once per process, at the first read: no other test reads it.
TEST(GSettingsReduceMotion, AnimationsTurnedOffMeanReducedMotion)
{
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + "/glib-2.0/settings";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + "/keyfile");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[org/gnome/desktop/interface]\nenable-animations=false\n");
    file.close();
    qputenv("GSETTINGS_BACKEND", "keyfile");

    EXPECT_TRUE(GSettingsReduceMotion::reduceMotion());
}
