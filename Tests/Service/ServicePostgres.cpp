// A fresh PostgreSQL database for each test: on the cluster the headless desktop names
// (PARLO_TEST_POSTGRES), or on a cluster of this process's own.
#include "ServiceTesting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QUuid>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace ServiceTesting {

namespace {

// The installed versions are tried in reverse name order, so with folders 14 and 16 the programs
// of 16 win. A folder that lacks initdb or pg_ctl, as a client-only install may, is passed over.
// An empty result means that no server is installed.
QString postgresBin()
{
    for (const QString &dir :
         QDir(QStringLiteral("/usr/lib/postgresql"))
             .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed)) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/") + dir + QStringLiteral("/bin");
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + "/pg_ctl"))
            return bin;
    }
    return {};
}

// A cluster of this process, kept until exit.
struct OwnCluster
{
    // Set last in start(), so a url that is not empty means a running cluster; after a failure it
    // stays empty and `why` holds the reason.
    QString url;
    QString why;
    QString folder;
    QString bin;
    QString user;
    mutable QString output;

    ~OwnCluster()
    {
        // The folder is named only once the server programs were found, so an empty one means
        // there is nothing to stop or remove.
        if (folder.isEmpty())
            return;
        // The server has to stop before its files go. An immediate stop skips the shutdown
        // checkpoint, which data about to be deleted does not need.
        run({bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), folder + "/data",
             QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("stop")});
        QDir(folder).removeRecursively();
    }

    int run(QStringList command) const
    {
        QProcess process;
        // PostgreSQL refuses to run as root, so root hands the command to `user`. The words are
        // prepended last to first: "initdb -D x" becomes "runuser -u postgres -- initdb -D x",
        // where "--" keeps runuser from reading the command's own options.
        if (::geteuid() == 0) {
            command.prepend(QStringLiteral("--"));
            command.prepend(user);
            command.prepend(QStringLiteral("-u"));
            process.setProgram(QStringLiteral("runuser"));
        } else {
            process.setProgram(command.takeFirst());
        }
        process.setArguments(command);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(folder); // the server's user may not enter the caller's
        process.start();
        process.waitForFinished(60000);
        // Only the last 600 characters are kept, for the `why` of a failed step; each run
        // overwrites them.
        output = QString::fromLocal8Bit(process.readAll()).right(600);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    void start()
    {
        bin = postgresBin();
        if (bin.isEmpty()) {
            why = QStringLiteral("the PostgreSQL server programs are missing (install postgresql)");
            return;
        }
        user = QStringLiteral("nobody");
        if (::geteuid() == 0) {
            for (const char *name : {"postgres", "nobody"}) {
                if (::getpwnam(name)) {
                    user = QString::fromLatin1(name);
                    break;
                }
            }
        }
        folder = QDir::tempPath() + QStringLiteral("/parlo-pg-")
            + QUuid::createUuid().toString(QUuid::Id128);
        QDir().mkpath(folder);
        if (::geteuid() == 0) {
            const passwd *pw = ::getpwnam(user.toLatin1().constData());
            // Root made the folder, but initdb runs as `user` and must create data inside it.
            if (!pw || ::chown(folder.toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid) != 0) {
                why = QStringLiteral("cannot hand the cluster folder to %1").arg(user);
                return;
            }
        }
        // Trust authentication lets the url do without a password, and "-U parlo" makes that role
        // the superuser, which may create databases.
        if (run({bin + QStringLiteral("/initdb"), QStringLiteral("-D"), folder + "/data",
                 QStringLiteral("-U"), QStringLiteral("parlo"), QStringLiteral("-A"),
                 QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                 QStringLiteral("--no-sync")})
            != 0) {
            why = QStringLiteral("initdb failed: ") + output;
            return;
        }
        // Listening on port 0 makes the system choose a free port. The probe is closed before the
        // server starts, since both cannot listen on it.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        // The server's own socket goes into the cluster folder, which `user` can write to. Without
        // fsync a crash could lose data, which is acceptable for a cluster that ends with the
        // process.
        const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 "
                                               "-c fsync=off -c max_connections=200")
                                    .arg(port)
                                    .arg(folder);
        // "-w" returns only when the server accepts connections or 30 s have passed, well inside
        // the 60 s that run() waits.
        if (run({bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), folder + "/data",
                 QStringLiteral("-o"), options, QStringLiteral("-l"), folder + "/log",
                 QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("30"),
                 QStringLiteral("start")})
            != 0) {
            why = QStringLiteral("pg_ctl could not start the cluster: ") + output;
            return;
        }
        url = QStringLiteral("postgresql://parlo@127.0.0.1:%1/postgres").arg(port);
    }
};

} // namespace

QString freshPostgresDatabase(QString &why)
{
    static OwnCluster own;
    static std::once_flag once;
    QString base = qEnvironmentVariable("PARLO_TEST_POSTGRES");
    if (base.isEmpty()) {
        // One start serves the whole process. A failed start is not tried again: later calls
        // report the same reason.
        std::call_once(once, [] { own.start(); });
        if (own.url.isEmpty()) {
            why = own.why;
            return {};
        }
        base = own.url;
    }
    const QUrl url(base);
    // The name serves as both Qt connection name and database name. It holds only lower-case
    // letters, digits and underscores, so the SQL below needs no quotes.
    const QString name = QStringLiteral("parlo_test_") + QUuid::createUuid().toString(QUuid::Id128);
    {
        // The handle and its query must be gone before removeDatabase(), or Qt warns that the
        // connection is still in use; hence the block.
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        admin.setHostName(url.host());
        admin.setPort(url.port(5432));
        admin.setUserName(url.userName());
        admin.setPassword(url.password());
        admin.setDatabaseName(url.path().mid(1));
        if (!admin.open()) {
            why = QStringLiteral("cannot reach PostgreSQL at %1: %2")
                      .arg(base, admin.lastError().text());
        } else {
            QSqlQuery query(admin);
            if (!query.exec(QStringLiteral("CREATE DATABASE ") + name))
                why = query.lastError().text();
        }
        admin.close();
    }
    QSqlDatabase::removeDatabase(name);
    // `why` decides between success and failure here, so callers pass it in empty.
    if (!why.isEmpty())
        return {};
    // Only the path changes, "/postgres" to "/parlo_test_…"; user, password, host and port stay
    // those of the base url.
    QUrl fresh = url;
    fresh.setPath(QLatin1Char('/') + name);
    return fresh.toString();
}

} // namespace ServiceTesting
