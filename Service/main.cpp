// parlo-service: the account, sign-in, sync, samples and completion service of Parlo.

#include "HttpServer.h"
#include "ParloService.h"
#include "PrivateFolder.h"
#include "ServiceConfig.h"
#include "ServiceLogging.h"
#include "ServiceSecrets.h"
#include "StdinKeyReader.h"
#include "StopSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exit codes: the application tells the reasons apart by them and shows the sentence on the
// last line of the standard error.
enum Exit { startFailed = 1, badConfiguration = 2, anotherService = 3, folderUnusable = 4 };

int fail(Exit code, const QString &sentence)
{
    std::fprintf(stderr, "parlo-service: %s\n", sentence.toUtf8().constData());
    return code;
}

// Whether the data folder takes a small file: a read-only or full folder is told as such, not
// as another service holding it.
QString writableProblem(const QString &folder)
{
    const QByteArray probe = QFile::encodeName(folder) + "/.write-check-"
        + QByteArray::number(QCoreApplication::applicationPid());
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        const QByteArray block(4096, '\0');
        if (::write(fd, block.constData(), size_t(block.size())) != block.size()
            || ::fsync(fd) != 0)
            error = errno == 0 ? ENOSPC : errno;
        ::close(fd);
        ::unlink(probe.constData());
    }
    if (error == 0)
        return {};
    // The reason before the folder: a narrow place (the bar) cuts the sentence's end, and a
    // folder's path can be long.
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("the data folder is full, free some space: %1").arg(folder);
    if (error == EROFS)
        return QStringLiteral("the data folder is read-only: %1").arg(folder);
    if (error == EACCES || error == EPERM)
        return QStringLiteral("the data folder cannot be written (permission denied): %1")
            .arg(folder);
    return QStringLiteral("the data folder cannot be written (%1): %2")
        .arg(QString::fromLocal8Bit(std::strerror(error)), folder);
}

// Why the service cannot keep its data in `folder`, its lock file at `lockPath`; empty when it
// can. The folder is made 0700 when missing; one that stands is never changed, and refused when
// another user holds it or could replace it.
QString dataFolderProblem(const QString &folder, const QString &lockPath)
{
    if (const QString problem = PrivateFolder::prepare(folder, QStringLiteral("the data folder"));
        !problem.isEmpty())
        return problem;
    if (const QString problem = writableProblem(folder); !problem.isEmpty())
        return problem;
    // A lock file another user left would read as another service: told as what it is.
    return PrivateFolder::checkOwnFile(lockPath, QStringLiteral("the lock file"), false);
}

} // namespace

int main(int argc, char *argv[])
{
    // Whatever the service or its libraries make (SQLite's journals among them) is this user's.
    ::umask(077);
    // A client gone mid-answer is the HTTP layer's to notice, not a reason to end.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parlo-service"));
    const auto parsed = ServiceConfig::parse(app.arguments().mid(1));
    if (const QString *error = std::get_if<QString>(&parsed)) {
        if (error->isEmpty()) {
            std::fprintf(stdout, "%s\n", ServiceConfig::usage().toUtf8().constData());
            return 0;
        }
        std::fprintf(stderr, "parlo-service: --help lists the options\n");
        return fail(badConfiguration, *error);
    }
    const ServiceConfig config = std::get<ServiceConfig>(parsed);

    // One service per data folder (per user for the default one).
    const QString lockPath = config.dataFolder + QStringLiteral("/parlo-service.lock");
    if (const QString problem = dataFolderProblem(config.dataFolder, lockPath); !problem.isEmpty())
        return fail(folderUnusable, problem);
    QLockFile lock(lockPath);
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        if (lock.error() == QLockFile::LockFailedError)
            return fail(anotherService,
                        QStringLiteral("another parlo-service already uses the "
                                       "data folder %1")
                            .arg(config.dataFolder));
        return fail(folderUnusable,
                    QStringLiteral("cannot make the lock file in the data folder "
                                   "%1")
                        .arg(config.dataFolder));
    }
    // An address file of an older version names a port that may be anyone's by now.
    QFile::remove(config.dataFolder + QStringLiteral("/service.address"));

    // A key file the operator named is part of the configuration: its problems are told as such
    // (one that is missing is made at start only for a database without codes).
    if (!config.codeKeyFile.isEmpty())
        if (const auto key = ServiceSecrets::loadCodeKey(config.codeKeyFile, false);
            std::holds_alternative<QString>(key))
            return fail(badConfiguration, std::get<QString>(key));

    // Each connection takes a file; the connection limits stay below this.
    HttpServer::raiseOpenFilesLimit();
    ParloService service(config);
    if (const QString error = service.start(); !error.isEmpty())
        return fail(service.configurationProblem() ? badConfiguration : startFailed, error);
    // Ends cleanly (taken before the first line, so a signal sent on reading it is handled): no new
    // connections (the socket removed), requests in flight answered, the database closed.
    const StopSignals stopSignals([&service](int) {
        qCInfo(lcService, "stopping");
        service.stop();
        QCoreApplication::quit();
    });
    // The first line on stdout says where it listens: the application reads it from the pipe of
    // the service it started, never from a file another may have left.
    std::fprintf(stdout, "parlo-service: listening on %s\n",
                 service.baseURL().toUtf8().constData());
    std::fflush(stdout);
    std::unique_ptr<StdinKeyReader> keys;
    if (config.geminiKeyFromStdin)
        keys = std::make_unique<StdinKeyReader>(
            [&service](const QString &key) { service.setGeminiKey(key); });
    if (!config.loopbackOnly() && !config.mailsCodes())
        qCWarning(lcService, "no --smtp-url: sign-in codes cannot be sent, so nobody can sign in");
    return app.exec();
}
