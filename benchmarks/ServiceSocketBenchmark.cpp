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

// Works on its own sorted copy, so the caller's order stays as it was. The index is p times the
// count, cut to a whole number: with 500 values, 0.5 picks index 250 and 0.99 picks index 495. The
// cap keeps p = 1 on the last value. The list must not be empty.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

void measure(const char *label, const QByteArray &path, const QByteArray &secret,
             const QByteArray &token)
{
    std::vector<double> times;
    int unanswered = 0;
    for (int i = 0; i < 500; ++i) {
        const auto start = SteadyClock::now();
        // The request is built inside the timed span, so its cost is part of each figure. Requests
        // run one after another, never overlapping.
        const QByteArray answer
            = exchangeOverSocket(path, ownerHttpRequest(secret, "GET", "/v1/sync", {}, token));
        times.push_back(millisecondsSince(start));
        // Anything but a 200 counts as unanswered, yet its time stays among the 500.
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
    // Has to come before the fork: a child inherits its parent's limits, and the crowd holds 2,000
    // descriptors in one process.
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
    // Waits for a full line, since the pattern below would also match a path that had only partly
    // arrived. A service that exits early ends the wait before the 30 seconds are up.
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
    // Sign-in takes two steps: the answer to start carries localCode, which finish sends back with
    // the same email in exchange for the token.
    const Json code = Json::parse(
        bodyOf(
            exchangeOverSocket(path,
                               ownerHttpRequest(secret, "POST", "/v1/auth/email/start",
                                                QByteArray::fromStdString(
                                                    Json {{"email", email.toStdString()}}.dump()))))
            .toStdString(),
        nullptr, false);
    const Json signedIn = Json::parse(
        bodyOf(exchangeOverSocket(path,
                                  ownerHttpRequest(secret, "POST", "/v1/auth/email/finish",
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

    // Measured before the crowd exists, with the same service, secret and token as the later run,
    // so that the two can be compared.
    measure("owner's sync, alone", path, secret, token);

    // Another account crowds the socket, its folder opened so that every connection reaches the
    // door (with the 0700 folder they are refused by the kernel before that).
    ::chmod(QFile::encodeName(QFileInfo(QString::fromLocal8Bit(path)).absolutePath()).constData(),
            0777);
    ::chmod(path.constData(), 0777);
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0777);
    // The crowd writes one byte to ready when it has finished connecting. Nothing is ever written
    // to release: closing it is the signal to leave.
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0)
        return 1;
    const bool asRoot = ::geteuid() == 0;
    const pid_t crowd = ::fork();
    // The child leaves only through _exit, which skips the destructors of its copies of the
    // service and the temporary folders; those belong to the parent.
    if (crowd == 0) {
        // Groups go first, because after setuid the process may no longer change them.
        if (asRoot
            && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(1);
        ::close(ready[0]);
        ::close(release[1]); // so that the parent's close ends the wait below
        int opened = 0;
        // The descriptors are deliberately not kept or closed: the connections last until the
        // child exits.
        for (int i = 0; i < 2000; ++i)
            opened += connectToSocket(path) >= 0 ? 1 : 0;
        const char done = opened == 2000 ? 1 : 0;
        [[maybe_unused]] const ssize_t sent = ::write(ready[1], &done, 1);
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char allOpened = 0;
    // Blocks until the crowd has tried all its connections. End of file, after a failed fork or a
    // failed change of user, ends the benchmark; a 0 byte does not, and is reported at the end.
    if (::read(ready[0], &allOpened, 1) != 1)
        return 1;
    measure(asRoot ? "owner's sync, another account holding 2000 conns"
                   : "owner's sync, the same account holding 2000 conns",
            path, secret, token);
    ::close(release[1]);
    // The release pipe must be closed before this wait, or parent and child would wait for each
    // other.
    int status = 0;
    ::waitpid(crowd, &status, 0);
    std::printf("the crowd's 2000 connections were all made: %s\n", allOpened ? "yes" : "no");
    service.terminate();
    service.waitForFinished(30000);
    return 0;
}
