#include <QProcess>
#include <gtest/gtest.h>

// Work on the named pools ends with the application object, before the process destroys the
// statics the work may use; the helper program shows it in a process of its own.
TEST(AsyncPoolExit, WorkStillRunningEndsBeforeTheApplicationObjectIsGone)
{
    QProcess helper;
    helper.start(QStringLiteral(POOL_WORK_AT_EXIT_PATH), {});
    ASSERT_TRUE(helper.waitForStarted());
    ASSERT_TRUE(helper.waitForFinished(120000));
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0);
    EXPECT_EQ(helper.readAllStandardOutput().trimmed().toStdString(), "ended");
}
