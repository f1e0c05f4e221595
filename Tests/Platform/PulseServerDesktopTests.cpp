// The sound-server owner against the headless desktop's sound server.

#include "Platform/Pulse/PulseServer.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>
#include <sys/prctl.h>

namespace {

QString callingThreadName()
{
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return QString::fromLocal8Bit(name);
}

// The names of this process's threads, as `top` and `ps -T` show them.
QStringList threadNames()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromLocal8Bit(comm.readAll()).trimmed();
    }
    return names;
}

TEST(PulseServer, NamesOnlyItsOwnLoopThread)
{
    const QString before = callingThreadName();
    ASSERT_NE(before, QStringLiteral("pulse-loop"));
    {
        PulseServer server;
        auto session = server.open(); // the connection is made and ready
        EXPECT_EQ(callingThreadName(), before);
        EXPECT_TRUE(threadNames().contains(QStringLiteral("pulse-loop")));
    }
    EXPECT_EQ(callingThreadName(), before);
    QFile processName(QStringLiteral("/proc/self/comm"));
    ASSERT_TRUE(processName.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLocal8Bit(processName.readAll()).trimmed(), before);
}

} // namespace
