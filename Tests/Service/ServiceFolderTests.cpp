// The folders the service keeps its files and socket in: one that stands is never changed, and
// one another user holds or could replace is refused with a sentence; every file the
// configuration names is read like the configuration itself; one it cannot write, or a full
// one, is told as such; and on an address, connections that never proved the owner cannot
// crowd the owner out.

#include "HttpServer.h"
#include "ParloService.h"
#include "PrivateFolder.h"
#include "ServiceConfig.h"
#include "ServiceTesting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ServiceTesting;

namespace {

mode_t modeOf(const QString &path)
{
    struct stat status
    { };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

constexpr uid_t nobody = 65534;

// Runs `work` in a child process of the account `user` (nobody by default); its exit code, -1
// when it could not become that account.
int asUser(const std::function<int()> &work, uid_t user = nobody)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
            ::_exit(255);
        ::_exit(work());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

// A service of one user on the Unix socket at `socketPath`, its data in `data`: why it did not
// start, or empty once it did.
QString startOnSocket(const QString &data, const QString &socketPath)
{
    ServiceConfig config = testConfig(data);
    config.socketPath = socketPath;
    ParloService service(config);
    return service.start();
}

} // namespace

TEST(ServiceFolder, AFolderThatStandsKeepsItsModeAndAMissingOneIsMadePrivate)
{
    QTemporaryDir root;
    // A shared folder with the sticky bit, as /tmp: its mode is the operator's.
    const QString shared = root.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_TRUE(setMode(shared, 01777));
    EXPECT_EQ(PrivateFolder::prepare(shared, QStringLiteral("the data folder")), QString());
    EXPECT_EQ(modeOf(shared), 01777u);
    EXPECT_EQ(
        startOnSocket(root.filePath(QStringLiteral("data")), shared + QStringLiteral("/p.sock")),
        QString());
    EXPECT_EQ(modeOf(shared), 01777u) << "the socket's folder was changed";

    // What is missing is made, each level 0700.
    const QString nested = root.filePath(QStringLiteral("a/b/c"));
    EXPECT_EQ(PrivateFolder::prepare(nested, QStringLiteral("the data folder")), QString());
    for (const char *level : {"a", "a/b", "a/b/c"})
        EXPECT_EQ(modeOf(root.filePath(QLatin1String(level))), 0700u) << level;

    // Open to others without the sticky bit: refused, and left as it was.
    const QString open = root.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_TRUE(setMode(open, 0777));
    const QString problem = PrivateFolder::prepare(open, QStringLiteral("the data folder"));
    EXPECT_TRUE(problem.contains(QLatin1String("no sticky bit"))) << problem.toStdString();
    EXPECT_EQ(modeOf(open), 0777u);
}

TEST(ServiceFolder, ASharedRuntimeFolderIsRefusedWhereAnotherUserCouldTakeTheSocket)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account is played by root dropping to nobody";
    QTemporaryDir root;
    ASSERT_TRUE(setMode(root.path(), 0755));
    const QString data = root.filePath(QStringLiteral("data"));

    // Sticky and open to all, as a shared runtime folder: another user who makes parlo/ first.
    const QString sticky = root.filePath(QStringLiteral("sticky"));
    ASSERT_TRUE(QDir().mkpath(sticky));
    ASSERT_TRUE(setMode(sticky, 01777));
    const QByteArray taken = QFile::encodeName(sticky + QStringLiteral("/parlo"));
    ASSERT_EQ(asUser([&taken] { return ::mkdir(taken.constData(), 0777) == 0 ? 0 : 1; }), 0);
    QString problem = startOnSocket(data, sticky + QStringLiteral("/parlo/service.sock"));
    EXPECT_TRUE(problem.contains(QLatin1String("belongs to uid 65534"))) << problem.toStdString();

    // Sticky, and parlo/ not yet there: made, the owner's alone.
    const QString fresh = root.filePath(QStringLiteral("fresh"));
    ASSERT_TRUE(QDir().mkpath(fresh));
    ASSERT_TRUE(setMode(fresh, 01777));
    EXPECT_EQ(startOnSocket(data, fresh + QStringLiteral("/parlo/service.sock")), QString());
    EXPECT_EQ(modeOf(fresh + QStringLiteral("/parlo")), 0700u);
    EXPECT_EQ(modeOf(fresh), 01777u);

    // Open to all without the sticky bit: another user could rename the owner's parlo/ away
    // and bind the path, so the service does not start there at all.
    const QString open = root.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(open + QStringLiteral("/parlo")));
    ASSERT_TRUE(setMode(open + QStringLiteral("/parlo"), 0700));
    ASSERT_TRUE(setMode(open, 0777));
    problem = startOnSocket(data, open + QStringLiteral("/parlo/service.sock"));
    EXPECT_TRUE(problem.contains(QLatin1String("no sticky bit"))) << problem.toStdString();
    const QByteArray moved = QFile::encodeName(open + QStringLiteral("/parlo"));
    const QByteArray aside = QFile::encodeName(open + QStringLiteral("/aside"));
    EXPECT_EQ(asUser([&] { return ::rename(moved.constData(), aside.constData()) == 0 ? 0 : 1; }),
              0)
        << "the test's premise: nobody can move parlo/ out of a folder without the sticky bit";
}

TEST(ServiceConfigFile, EveryNamedFileIsReadLikeTheConfiguration)
{
    const std::vector<UnreadableFile> kinds = unreadableFiles();
    using Field = QString ServiceConfig::*;
    const std::pair<Field, const char *> files[] = {
        {&ServiceConfig::geminiKeyFile, "the Gemini key file"},
        {&ServiceConfig::openAIKeyFile, "the OpenAI key file"},
        {&ServiceConfig::databasePasswordFile, "the database password file"},
        {&ServiceConfig::smtpPasswordFile, "the SMTP password file"},
        {&ServiceConfig::tlsCertificate, "the TLS certificate"},
        {&ServiceConfig::tlsKey, "the TLS key"},
    };
    for (const auto &[field, what] : files) {
        for (const UnreadableFile &kind : kinds) {
            SCOPED_TRACE(std::string(what) + ", " + kind.name);
            QTemporaryDir folder;
            const QString path = folder.filePath(QStringLiteral("named"));
            ASSERT_TRUE(kind.make(path));
            ServiceConfig config = testConfig(folder.path());
            config.*field = path;
            const QString problem = config.loadNamedFiles();
            EXPECT_TRUE(problem.startsWith(QLatin1String(what) + QLatin1Char(' ') + path))
                << problem.toStdString();
            EXPECT_TRUE(problem.contains(QLatin1String(kind.says))) << problem.toStdString();
        }
    }

    // A plain file is read, once, at start.
    QTemporaryDir folder;
    QFile key(folder.filePath(QStringLiteral("key")));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly) && key.write("secret\n") == 7);
    key.close();
    ServiceConfig config = testConfig(folder.path());
    config.smtpPasswordFile = key.fileName();
    EXPECT_EQ(config.loadNamedFiles(), QString());
    EXPECT_EQ(config.files.smtpPassword, "secret\n");

    // The program: a FIFO as the key file ends it at start with the sentence and code 2.
    QTemporaryDir data;
    const QString fifo = data.filePath(QStringLiteral("gemini.key"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess service;
    service.start(
        serviceExecutable(),
        {QStringLiteral("--data"), data.path(), QStringLiteral("--gemini-key-file"), fifo});
    ASSERT_TRUE(service.waitForFinished(30000));
    EXPECT_EQ(service.exitCode(), 2);
    const QByteArray errors = service.readAllStandardError();
    EXPECT_TRUE(
        errors.contains(("the Gemini key file " + fifo + " is not a regular file").toUtf8()))
        << errors.toStdString();
}

TEST(ServiceOwnerAddress, ConnectionsThatNeverProvedTheOwnerCannotCrowdTheOwnerOut)
{
    HttpServer::raiseOpenFilesLimit();
    QTemporaryDir folder;
    ServiceConfig config = testConfig(folder.path());
    config.limits.connections = 64;
    config.limits.connectionsPerAddress = 16;
    ThreadedService service(config);
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    // Four times the connections the service holds, all from 127.0.0.1, none with a request.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 4 * config.limits.connections; ++i)
        idle.push_back(std::make_unique<RawConnection>(service.port()));
    int served = 0;
    for (int i = 0; i < 60; ++i) {
        RawConnection owner(service.port());
        if (owner.send("GET /v1/auth/providers HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 10000)
            && statusOf(owner.readAnswer(10000)) == 200)
            ++served;
    }
    EXPECT_EQ(served, 60);
}

TEST(ServiceFolder, ASocketPathThatDoesNotFitSaysWhatToSet)
{
    QTemporaryDir root;
    const QString deep = root.filePath(QString(100, QLatin1Char('r')));
    const QString problem = startOnSocket(root.filePath(QStringLiteral("data")),
                                          deep + QStringLiteral("/parlo/service.sock"));
    EXPECT_TRUE(problem.contains(QLatin1String("set XDG_RUNTIME_DIR to a shorter folder")))
        << problem.toStdString();
}

TEST(ServiceFolder, FilesAndLinksAnotherUserPlantedInASharedDataFolderAreRefusedByName)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account is played by root dropping to nobody";
    QTemporaryDir root;
    ASSERT_TRUE(setMode(root.path(), 0755));
    // The owner's own data folder, sticky and open to all, as /tmp is.
    const QString data = root.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(setMode(data, 01777));
    struct Planted
    {
        const char *name;
        bool link;
        const char *says;
    };
    for (const Planted &planted :
         {Planted {"parlo-service.db", false, "the database"},
          Planted {"parlo-service.db-wal", false, "the database's journal"},
          Planted {"parlo-service.db-shm", false, "the database's journal"},
          Planted {"parlo-service.db-journal", false, "the database's journal"},
          Planted {"parlo-service.lock", false, "the lock file"},
          Planted {"owner.key", false, "the owner secret"},
          Planted {"code-key", false, "the code key"},
          Planted {"parlo-service.db", true, "the database"}}) {
        SCOPED_TRACE(planted.name);
        const QByteArray path = QFile::encodeName(data + QLatin1Char('/') + planted.name);
        const QByteArray target = QFile::encodeName(root.filePath(QStringLiteral("elsewhere")));
        ASSERT_EQ(asUser([&] {
                      if (planted.link)
                          return ::symlink(target.constData(), path.constData()) == 0 ? 0 : 1;
                      const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0666);
                      ::fchmod(fd, 0666);
                      return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
                  }),
                  0);
        QProcess service;
        service.start(
            serviceExecutable(),
            {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), data});
        ASSERT_TRUE(service.waitForFinished(30000));
        const QString said = QString::fromLocal8Bit(service.readAllStandardError());
        EXPECT_NE(service.exitCode(), 0);
        EXPECT_TRUE(said.contains(QLatin1String(planted.says))) << said.toStdString();
        // A link is refused as one, or as another user's when the kernel will not follow it.
        EXPECT_TRUE(said.contains(QLatin1String("uid 65534"))
                    || (planted.link && said.contains(QLatin1String("symbolic link"))))
            << said.toStdString();
        EXPECT_TRUE(said.contains(QLatin1String(planted.name))) << said.toStdString();
        EXPECT_FALSE(said.contains(QLatin1String("another parlo-service")));
        // What it planted, and what the service made before refusing.
        for (const QString &left : QDir(data).entryList(QDir::Files | QDir::System))
            ASSERT_TRUE(QFile::remove(data + QLatin1Char('/') + left));
    }
    // With them gone, the service starts there and makes its files the owner's alone.
    ServiceProcess service(data);
    ASSERT_TRUE(service.started()) << service.output().toStdString();
    for (const char *name : {"parlo-service.db", "parlo-service.db-wal", "parlo-service.db-shm"})
        EXPECT_EQ(modeOf(data + QLatin1Char('/') + QLatin1String(name)), 0600u) << name;
    EXPECT_EQ(service.terminate(), 0);
}

TEST(ServiceFolder, AnotherUsersPrivateKeyInASharedDataFolderIsToldAsTheirs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "two other accounts are played by root dropping to them";
    QTemporaryDir root;
    ASSERT_TRUE(setMode(root.path(), 0755));
    // nobody's data folder, sticky and open to all, as /tmp is; a third account's owner.key in it
    // that nobody may not read.
    const QString data = root.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_EQ(::chown(QFile::encodeName(data).constData(), nobody, nobody), 0);
    ASSERT_TRUE(setMode(data, 01777));
    constexpr uid_t third = 65533;
    const QByteArray key = QFile::encodeName(data + QStringLiteral("/owner.key"));
    ASSERT_EQ(asUser(
                  [&] {
                      const int fd = ::open(key.constData(), O_CREAT | O_WRONLY, 0600);
                      return fd >= 0 && ::write(fd, "00", 2) == 2 && ::close(fd) == 0 ? 0 : 1;
                  },
                  third),
              0);
    // nobody runs a copy: the build folder may lie in a home that only its owner can enter.
    const QString executable = root.filePath(QStringLiteral("parlo-service"));
    ASSERT_TRUE(QFile::copy(serviceExecutable(), executable));
    ASSERT_TRUE(setMode(executable, 0755));
    QProcess service;
    service.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(127);
    });
    service.start(executable,
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), data});
    ASSERT_TRUE(service.waitForFinished(30000));
    const QString said = QString::fromLocal8Bit(service.readAllStandardError());
    EXPECT_NE(service.exitCode(), 0);
    EXPECT_TRUE(said.contains(QLatin1String("owner.key"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QLatin1String("belongs to uid 65533"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QLatin1String("ermission denied"))) << said.toStdString();
}

TEST(ServiceFolder, AnotherUsersLinkAtTheSocketFolderIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account is played by root dropping to nobody";
    QTemporaryDir root;
    ASSERT_TRUE(setMode(root.path(), 0755));
    const QString sticky = root.filePath(QStringLiteral("sticky"));
    const QString own = root.filePath(QStringLiteral("own"));
    ASSERT_TRUE(QDir().mkpath(sticky) && QDir().mkpath(own));
    ASSERT_TRUE(setMode(sticky, 01777) && setMode(own, 0700));
    const QByteArray link = QFile::encodeName(sticky + QStringLiteral("/parlo"));
    const QByteArray target = QFile::encodeName(own);
    ASSERT_EQ(asUser([&] { return ::symlink(target.constData(), link.constData()) == 0 ? 0 : 1; }),
              0);
    const QString problem = startOnSocket(root.filePath(QStringLiteral("data")),
                                          sticky + QStringLiteral("/parlo/service.sock"));
    EXPECT_TRUE(problem.contains(QLatin1String("symbolic link made by uid 65534")))
        << problem.toStdString();
}

TEST(ServiceFolder, AFolderItCannotWriteIsToldAsSuchNotAsAnotherService)
{
    // A folder of root's that the service, run as another account, may only read.
    QTemporaryDir data;
    ASSERT_EQ(::chmod(QFile::encodeName(data.path()).constData(), 0755), 0);
    QProcess service;
    if (::geteuid() == 0)
        service.start(QStringLiteral("setpriv"),
                      {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                       QStringLiteral("--clear-groups"), serviceExecutable(),
                       QStringLiteral("--data"), data.path()});
    else
        GTEST_SKIP() << "needs root to run the service as another account";
    ASSERT_TRUE(service.waitForFinished(30000));
    EXPECT_EQ(service.exitCode(), 4);
    const QByteArray errors = service.readAllStandardError();
    EXPECT_TRUE(errors.contains("cannot be written (permission denied)")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("another")) << errors.toStdString();
}

TEST(ServiceFolder, AFullFolderIsToldAsSuch)
{
    // A small file system of its own, filled up.
    QTemporaryDir data;
    QProcess mount;
    mount.start(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                 QStringLiteral("size=64k"), QStringLiteral("tmpfs"), data.path()});
    if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    {
        QFile fill(data.filePath(QStringLiteral("fill")));
        if (fill.open(QIODevice::WriteOnly))
            while (fill.write(QByteArray(4096, '\0')) == 4096 && fill.flush())
                ;
    }
    QProcess service;
    service.start(serviceExecutable(), {QStringLiteral("--data"), data.path()});
    const bool ended = service.waitForFinished(30000);
    QProcess::execute(QStringLiteral("umount"), {data.path()});
    ASSERT_TRUE(ended);
    EXPECT_EQ(service.exitCode(), 4);
    const QByteArray errors = service.readAllStandardError();
    EXPECT_TRUE(errors.contains("is full")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("another")) << errors.toStdString();
}
