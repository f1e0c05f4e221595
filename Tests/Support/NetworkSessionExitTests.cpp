#include <QProcess>
#include <gtest/gtest.h>

// A session kept past the application object by a waiting request ends its connection thread
// with the application object; a bare one (the check's own control) does not. The helper program
// shows it in a process of its own.
TEST(NetworkSessionExit, TheConnectionThreadEndsWithTheApplicationObject)
{
    const std::pair<const char *, const char *> cases[] = {{"", "ended"}, {"plain", "running"}};
    for (const auto &[mode, expected] : cases) {
        SCOPED_TRACE(mode);
        QProcess helper;
        helper.start(QStringLiteral(NETWORK_AT_EXIT_PATH), {QString::fromLatin1(mode)});
        ASSERT_TRUE(helper.waitForStarted());
        ASSERT_TRUE(helper.waitForFinished(60000));
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(helper.exitCode(), 0);
        EXPECT_EQ(helper.readAllStandardOutput().trimmed().toStdString(), expected);
    }
}
