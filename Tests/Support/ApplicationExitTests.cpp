// What still runs when the application object goes ends with it. Each helper program shows it in
// a process of its own and says what it saw.
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// The helper's one line, once it has ended by itself with success.
std::string helperSays(const char *path, const QStringList &arguments, int limitMs)
{
    QProcess helper;
    helper.start(QString::fromUtf8(path), arguments);
    EXPECT_TRUE(helper.waitForStarted());
    EXPECT_TRUE(helper.waitForFinished(limitMs));
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0);
    return helper.readAllStandardOutput().trimmed().toStdString();
}

} // namespace

// Work on the named pools ends before the process destroys the statics the work may use.
TEST(AsyncPoolExit, WorkStillRunningEndsBeforeTheApplicationObjectIsGone)
{
    EXPECT_EQ(helperSays(POOL_WORK_AT_EXIT_PATH, {}, 120000), "ended");
}

// A session kept past the application object by a waiting request ends its connection thread
// with the application object; a bare one (the check's own control) does not.
TEST(NetworkSessionExit, TheConnectionThreadEndsWithTheApplicationObject)
{
    const std::pair<const char *, const char *> cases[] = {{"", "ended"}, {"plain", "running"}};
    for (const auto &[mode, expected] : cases) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(helperSays(NETWORK_AT_EXIT_PATH, {QString::fromLatin1(mode)}, 60000), expected);
    }
}
