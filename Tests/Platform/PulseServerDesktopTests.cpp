// The sound-server owner against the headless desktop's sound server.

#include "Platform/Pulse/PulseServer.h"

#include "Support/PulseTesting.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <atomic>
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

// The listener hears an input source come and go (a null sink brings its monitor source), not
// the sources' own changes.
TEST(PulseServer, TellsWhenASourceComesOrGoes)
{
    PulseServer server;
    std::atomic<int> heard = 0;
    server.setOnSourcesChanged([&heard] { ++heard; });
    server.open(); // connected and listening

    const std::optional<QString> module
        = PulseTesting::pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                               QStringLiteral("sink_name=parlo_notice_test")});
    ASSERT_TRUE(module);
    EXPECT_TRUE(PulseTesting::waitUntil([&] { return heard > 0; }));
    const int afterAdding = heard;
    ASSERT_TRUE(PulseTesting::pactl({QStringLiteral("unload-module"), *module}));
    EXPECT_TRUE(PulseTesting::waitUntil([&] { return heard > afterAdding; }));

    // A volume change of a source is none of its business.
    PulseTesting::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    const int settled = heard;
    ASSERT_TRUE(PulseTesting::pactl({QStringLiteral("set-source-volume"),
                                     QStringLiteral("@DEFAULT_SOURCE@"), QStringLiteral("90%")}));
    PulseTesting::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    PulseTesting::pactl({QStringLiteral("set-source-volume"), QStringLiteral("@DEFAULT_SOURCE@"),
                         QStringLiteral("100%")});
    EXPECT_EQ(heard, settled);
    server.setOnSourcesChanged(nullptr);
}

} // namespace
