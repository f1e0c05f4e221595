#include <QByteArray>
#include <gtest/gtest.h>

// The developer's own key and switches must never reach a test run by CTest.
TEST(TestEnvironment, ShellVariablesThatChangeParloAreRemoved)
{
    for (const char *name : {"TESSEL_API_KEY", "TESSEL_VERBOSE", "PARLO_DATA_DIR"})
        EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name;
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray("offscreen"));
}
