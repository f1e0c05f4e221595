// The built-in service on its socket: another account cannot reach it, and where a careless
// setup lets it, the peer check closes it at the door; a replayed request is refused, idle
// connections of another account leave the owner served, and a stale socket is replaced.

#include "HttpServer.h"
#include "ServiceTesting.h"
#include "Shared/ServiceSocket.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ServiceTesting;

namespace {

constexpr uid_t nobody = 65534;

// A process of another account (nobody): runs `work` there and gives its exit code (-1 when it
// could not become that account). `work` may use system calls only.
pid_t startAsNobody(const std::function<int()> &work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(255);
        ::_exit(work());
    }
    return pid;
}

int waitFor(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// Opens the socket's folder and the socket to everyone, as a careless setup might: the peer
// check alone keeps other accounts out then.
void openToEveryone(const QString &socketPath)
{
    ::chmod(QFile::encodeName(QFileInfo(socketPath).absolutePath()).constData(), 0777);
    ::chmod(QFile::encodeName(socketPath).constData(), 0777);
    ::chmod(QFile::encodeName(QFileInfo(QFileInfo(socketPath).absolutePath()).absolutePath())
                .constData(),
            0777);
}

} // namespace

TEST(ServiceOwnerSocket, AnotherAccountCannotReachTheSocketAndIsClosedAtTheDoorWhenItCould)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account is played by root dropping to nobody";
    SocketService service;
    ASSERT_TRUE(service.started()) << service.output.toStdString();
    const QByteArray path = QFile::encodeName(service.socketPath);
    struct stat status
    { };
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(service.socketPath).absolutePath()).constData(),
                     &status),
              0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    const QByteArray token = signInOverSocket(service, "owner@example.com");
    ASSERT_FALSE(token.isEmpty()) << service.output.toStdString();

    // The folder keeps nobody out: the connection itself is refused.
    const pid_t blocked = startAsNobody([&path] {
        const int fd = connectToSocket(path);
        return fd < 0 ? 0 : 1;
    });
    EXPECT_EQ(waitFor(blocked), 0) << "another account connected through the 0700 folder";

    // Opened to everyone, the door still closes another account's connection unanswered, even
    // one that carries a valid-looking request with the owner's token (stolen, say).
    openToEveryone(service.socketPath);
    const QByteArray stolen = ownerHttpRequest(QByteArray(64, 'f'), "GET", "/v1/sync", {}, token);
    const pid_t closed = startAsNobody([&path, &stolen] {
        const int fd = connectToSocket(path);
        if (fd < 0)
            return 2;
        const timeval wait {10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::send(fd, stolen.constData(), size_t(stolen.size()), MSG_NOSIGNAL);
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        const bool reset = got < 0 && errno == ECONNRESET;
        ::close(fd);
        return got == 0 || reset ? 0 : 3; // closed without a byte of answer
    });
    EXPECT_EQ(waitFor(closed), 0);
    // The owner is served throughout.
    EXPECT_EQ(statusOf(exchangeOverSocket(
                  QFile::encodeName(service.socketPath),
                  ownerHttpRequest(service.secret, "GET", "/v1/sync", {}, token))),
              200);
}

TEST(ServiceOwnerSocket, AReplayedRequestIsRefused)
{
    SocketService service;
    ASSERT_TRUE(service.started()) << service.output.toStdString();
    const QByteArray token = signInOverSocket(service, "owner@example.com");
    ASSERT_FALSE(token.isEmpty());
    const QByteArray sync = ownerHttpRequest(service.secret, "GET", "/v1/sync", {}, token);
    EXPECT_EQ(statusOf(exchangeOverSocket(QFile::encodeName(service.socketPath), sync)), 200);
    // The very same bytes again, and its proof on another route.
    const QByteArray replayed = exchangeOverSocket(QFile::encodeName(service.socketPath), sync);
    EXPECT_EQ(statusOf(replayed), 403);
    EXPECT_TRUE(bodyOf(replayed).contains("not_owner"));
    QByteArray moved = sync;
    moved.replace("GET /v1/sync", "GET /v1/me");
    EXPECT_EQ(statusOf(exchangeOverSocket(QFile::encodeName(service.socketPath), moved)), 403);
}

TEST(ServiceOwnerSocket, AnotherAccountsTwoThousandIdleConnectionsLeaveTheOwnerServed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account is played by root dropping to nobody";
    HttpServer::raiseOpenFilesLimit();
    SocketService service;
    ASSERT_TRUE(service.started()) << service.output.toStdString();
    const QByteArray token = signInOverSocket(service, "owner@example.com");
    ASSERT_FALSE(token.isEmpty());
    // Even with the folder opened, so that every one of them reaches the door.
    openToEveryone(service.socketPath);
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const QByteArray path = QFile::encodeName(service.socketPath);
    const pid_t crowd = startAsNobody([&] {
        ::close(ready[0]);
        ::close(release[1]);
        int opened = 0;
        for (int i = 0; i < 2000; ++i)
            opened += connectToSocket(path) >= 0 ? 1 : 0;
        const char count = char(opened / 20); // in hundreds of fifths: 100 means all
        [[maybe_unused]] const ssize_t sent = ::write(ready[1], &count, 1);
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(release[0], &byte, 1); // until the end
        return 0;
    });
    ::close(ready[1]);
    ::close(release[0]);
    char opened = 0;
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    for (int i = 0; i < 50; ++i) {
        const QByteArray answer
            = exchangeOverSocket(QFile::encodeName(service.socketPath),
                                 ownerHttpRequest(service.secret, "GET", "/v1/sync", {}, token));
        ASSERT_EQ(statusOf(answer), 200) << "sync " << i << " unanswered";
    }
    ::close(release[1]);
    ::close(ready[0]);
    EXPECT_EQ(waitFor(crowd), 0);
}

TEST(ServiceOwnerSocket, AStaleSocketIsReplacedAndALiveOneIsNotTaken)
{
    QTemporaryDir runtime;
    QTemporaryDir data;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const QString path = ServiceSocket::path(data.path());
    qunsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    // A socket left behind by a service that was killed: bound, never removed.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(stale);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(serviceExecutable(), {QStringLiteral("--data"), data.path()});
    ASSERT_TRUE(first.waitForReadyRead(30000));
    EXPECT_TRUE(first.readAllStandardOutput().contains("listening on unix:" + name));

    // A second service on another folder told to take the live socket says so, and ends.
    QTemporaryDir otherData;
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(serviceExecutable(),
                 {QStringLiteral("--data"), otherData.path(), QStringLiteral("--socket"), path});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("is already in use by another service"));

    // Stopped, the service removes its socket.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_FALSE(QFileInfo::exists(path));
}
