// The built-in service on its Unix socket: how fast the owner's settings sync (GET v1/sync) is
// answered, alone and while another account (nobody, when run as root) holds 2,000 connections
// to the socket, its folder opened to everyone so that each reaches the door. p50 and p99 of 500
// requests each, every request on a connection of its own as the application makes them.

#include "BenchmarkTiming.h"
#include "HttpServer.h"
#include "OwnerGuard.h"
#include "Service/ServiceTesting.h"
#include "ServiceSecrets.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ServiceTesting;

namespace {

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

int connectTo(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray exchange(const QByteArray &path, const QByteArray &request)
{
    const int fd = connectTo(path);
    if (fd < 0)
        return {};
    const timeval wait {10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    QByteArray answer;
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buffer[8192];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, got);
    }
    ::close(fd);
    return answer;
}

QByteArray ownerRequest(const QByteArray &secret, const QByteArray &method, const QByteArray &path,
                        const QByteArray &body = {}, const QByteArray &token = {})
{
    QByteArray text = method + ' ' + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
    text += "Parlo-Owner: "
        + OwnerGuard::requestProof(secret, QDateTime::currentSecsSinceEpoch(),
                                   ServiceSecrets::randomBytes(16).toHex())
        + "\r\n";
    if (!token.isEmpty())
        text += "Authorization: Bearer " + token + "\r\n";
    if (!body.isEmpty())
        text += "Content-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

void measure(const char *label, const QByteArray &path, const QByteArray &secret,
             const QByteArray &token)
{
    std::vector<double> times;
    int unanswered = 0;
    for (int i = 0; i < 500; ++i) {
        const auto start = SteadyClock::now();
        const QByteArray answer
            = exchange(path, ownerRequest(secret, "GET", "/v1/sync", {}, token));
        times.push_back(millisecondsSince(start));
        unanswered += statusOf(answer) == 200 ? 0 : 1;
    }
    std::printf("%-52s p50 %6.2f ms  p99 %6.2f ms  unanswered %d of 500\n", label,
                percentile(times, 0.5), percentile(times, 0.99), unanswered);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    HttpServer::raiseOpenFilesLimit();
    QTemporaryDir runtime;
    QTemporaryDir data;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess service;
    service.setProcessEnvironment(environment);
    service.start(serviceExecutable(), {QStringLiteral("--data"), data.path()});
    QByteArray said;
    const QDeadlineTimer deadline(30000);
    while (!said.contains('\n') && !deadline.hasExpired()
           && service.state() != QProcess::NotRunning) {
        service.waitForReadyRead(100);
        said += service.readAllStandardOutput();
    }
    const auto match = QRegularExpression(QStringLiteral("listening on unix:(\\S+)"))
                           .match(QString::fromUtf8(said));
    if (!match.hasMatch()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    const QByteArray path = QFile::encodeName(match.captured(1));
    QFile keyFile(data.filePath(QStringLiteral("owner.key")));
    keyFile.open(QIODevice::ReadOnly);
    const QByteArray secret = keyFile.readAll().trimmed();

    const QByteArray email = "owner@example.com";
    const Json code = Json::parse(
        bodyOf(exchange(path,
                        ownerRequest(secret, "POST", "/v1/auth/email/start",
                                     QByteArray::fromStdString(
                                         Json {{"email", email.toStdString()}}.dump()))))
            .toStdString(),
        nullptr, false);
    const Json signedIn
        = Json::parse(bodyOf(exchange(path,
                                      ownerRequest(secret, "POST", "/v1/auth/email/finish",
                                                   QByteArray::fromStdString(
                                                       Json {{"email", email.toStdString()},
                                                             {"code", code.value("localCode", "")}}
                                                           .dump()))))
                          .toStdString(),
                      nullptr, false);
    const QByteArray token = QByteArray::fromStdString(signedIn.value("token", std::string()));
    if (token.isEmpty()) {
        std::fprintf(stderr, "no sign-in\n");
        return 1;
    }

    measure("owner's sync, alone", path, secret, token);

    // Another account crowds the socket, its folder opened so that every connection reaches the
    // door (with the 0700 folder they are refused by the kernel before that).
    ::chmod(QFile::encodeName(QFileInfo(QString::fromLocal8Bit(path)).absolutePath()).constData(),
            0777);
    ::chmod(path.constData(), 0777);
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0777);
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0)
        return 1;
    const bool asRoot = ::geteuid() == 0;
    const pid_t crowd = ::fork();
    if (crowd == 0) {
        if (asRoot
            && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(1);
        ::close(ready[0]);
        ::close(release[1]); // so that the parent's close ends the wait below
        int opened = 0;
        for (int i = 0; i < 2000; ++i)
            opened += connectTo(path) >= 0 ? 1 : 0;
        const char done = opened == 2000 ? 1 : 0;
        [[maybe_unused]] const ssize_t sent = ::write(ready[1], &done, 1);
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char allOpened = 0;
    if (::read(ready[0], &allOpened, 1) != 1)
        return 1;
    measure(asRoot ? "owner's sync, another account holding 2000 conns"
                   : "owner's sync, the same account holding 2000 conns",
            path, secret, token);
    ::close(release[1]);
    int status = 0;
    ::waitpid(crowd, &status, 0);
    std::printf("the crowd's 2000 connections were all made: %s\n", allOpened ? "yes" : "no");
    service.terminate();
    service.waitForFinished(30000);
    return 0;
}
