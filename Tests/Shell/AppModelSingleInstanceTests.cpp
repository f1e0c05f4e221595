// One running instance per user: a second process hands its request to the first and exits.

#include "Model/SingleInstance.h"

#include "Support/AsyncTesting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Set in the second process only: the folder the first instance uses.
const char *const secondProcessFolder = "PARLO_TEST_SECOND_INSTANCE_FOLDER";

} // namespace

// The second process's part: it runs only when the test below starts this executable again.
// Its exit status tells the first: 0 forwarded, 3 got the lock, 4 could not forward.
TEST(SingleInstanceSecondProcess, ForwardsAndExits)
{
    const QByteArray folder = qgetenv(secondProcessFolder);
    if (folder.isEmpty())
        return; // the ordinary run: the first process's test drives this one
    SingleInstance instance(QString::fromLocal8Bit(folder));
    if (instance.acquire())
        std::exit(3);
    std::exit(instance.forward({QStringLiteral("--show-onboarding"), QStringLiteral("é ü")}) ? 0
                                                                                             : 4);
}

TEST(SingleInstance, ASecondProcessForwardsItsRequestAndExits)
{
    QTemporaryDir runtime;
    const QString folder = runtime.filePath(QStringLiteral("parlo"));
    SingleInstance first(folder);
    ASSERT_TRUE(first.acquire()) << first.failure().toStdString();
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0); // no rights for group or others
    QList<QStringList> requests;
    QObject::connect(&first, &SingleInstance::requested,
                     [&](const QStringList &arguments) { requests.append(arguments); });

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(secondProcessFolder), folder);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(environment);
    second.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=SingleInstanceSecondProcess.*")});
    ASSERT_TRUE(
        AsyncTesting::runUntil([&] { return second.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return !requests.isEmpty(); }));
    EXPECT_EQ(requests.front(),
              (QStringList {QStringLiteral("--show-onboarding"), QStringLiteral("é ü")}));
}

TEST(SingleInstance, TheLockIsFreedWithTheFirstInstance)
{
    QTemporaryDir runtime;
    const QString folder = runtime.filePath(QStringLiteral("parlo"));
    EXPECT_FALSE(SingleInstance::heldByAnother(folder)); // nobody ran here yet
    {
        SingleInstance first(folder);
        ASSERT_TRUE(first.acquire());
        EXPECT_TRUE(SingleInstance::heldByAnother(folder));
    }
    EXPECT_FALSE(SingleInstance::heldByAnother(folder));
    // A later launch does not wait for a first that has ended.
    EXPECT_FALSE(SingleInstance(folder).forward({}));
    SingleInstance next(folder); // its socket file is left behind and taken over
    EXPECT_TRUE(next.acquire());
}

TEST(SingleInstance, BadRequestsAreDropped)
{
    QTemporaryDir runtime;
    const QString folder = runtime.filePath(QStringLiteral("parlo"));
    SingleInstance first(folder);
    ASSERT_TRUE(first.acquire());
    int requests = 0;
    QObject::connect(&first, &SingleInstance::requested, [&] { ++requests; });

    for (const QByteArray &line :
         {QByteArray("not json\n"), QByteArray("{\"a\":1}\n"), QByteArray("[1, 2]\n")}) {
        QLocalSocket socket;
        socket.connectToServer(folder + QStringLiteral("/instance.socket"));
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(line);
        socket.waitForBytesWritten(2000);
        AsyncTesting::runUntil([&] { return socket.state() != QLocalSocket::ConnectedState; },
                               1000);
    }
    EXPECT_EQ(requests, 0);
}

TEST(SingleInstance, AFolderOfAnotherKindIsRefused)
{
    QTemporaryDir runtime;
    const QString path = runtime.filePath(QStringLiteral("parlo"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)); // a file where the folder belongs
    file.close();
    SingleInstance instance(path);
    EXPECT_FALSE(instance.acquire());
    EXPECT_FALSE(instance.failure().isEmpty());
}

TEST(SingleInstance, ALockFileThatIsAFolderIsRefusedWithTheReason)
{
    QTemporaryDir runtime;
    const QString folder = runtime.filePath(QStringLiteral("parlo"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/instance.lock")));
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    SingleInstance instance(folder);
    EXPECT_FALSE(instance.acquire());
    EXPECT_TRUE(instance.failure().contains(folder + QStringLiteral("/instance.lock")))
        << instance.failure().toStdString();
    EXPECT_TRUE(instance.failure().contains(QString::fromLocal8Bit(std::strerror(EISDIR))))
        << instance.failure().toStdString();
}

TEST(SingleInstance, WithoutARuntimeFolderItUsesAFolderOfTheUsersOwnHome)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    const QString folder = SingleInstance::defaultFolder();
    qputenv("XDG_RUNTIME_DIR", runtime);

    // Never a name in the shared temporary folder, which another user can take first.
    EXPECT_TRUE(folder.startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + QLatin1Char('/')))
        << folder.toStdString();
    QDir(folder).removeRecursively();
    {
        SingleInstance instance(folder);
        ASSERT_TRUE(instance.acquire()) << instance.failure().toStdString();
        EXPECT_TRUE(QFileInfo(folder).isDir());
        EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0);
    }
    QDir(folder).removeRecursively();
}
