#include "ServiceStoreParts.h"

#include "PrivateFolder.h"
#include "ServiceLogging.h"

#include <QAtomicInteger>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <unordered_map>

// The connection: opening either database, running statements, noticing a lost PostgreSQL
// connection and opening it again, and the transactions every read-modify-write runs in.

using ServiceStoreParts::wallClock;

namespace {

QAtomicInteger<int> connectionCount;

// The writers of each SQLite file in this process.
std::shared_ptr<std::mutex> writersOf(const QString &path)
{
    static std::mutex guard;
    static std::unordered_map<QString, std::weak_ptr<std::mutex>> files;
    const std::lock_guard lock(guard);
    std::shared_ptr<std::mutex> writers = files[path].lock();
    if (!writers) {
        writers = std::make_shared<std::mutex>();
        files[path] = writers;
    }
    return writers;
}

// Attempts to reach a lost database: at once, then after waits that double up to this.
constexpr qint64 firstBackoffMs = 250;
constexpr qint64 longestBackoffMs = 5000;

} // namespace

ServiceStore::ServiceStore(const ServiceConfig &config)
    : m_connection(QStringLiteral("parlo-service-%1").arg(connectionCount.fetchAndAddRelaxed(1))),
      m_postgres(config.postgres()), m_config(config)
{ }

ServiceStore::~ServiceStore()
{
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

namespace {

QString ownDatabaseFiles(const QString &path, bool create)
{
    if (QString problem = PrivateFolder::checkOwnFile(path, QStringLiteral("the database"), create);
        !problem.isEmpty())
        return problem;
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        if (QString problem = PrivateFolder::checkOwnFile(
                path + QLatin1String(suffix), QStringLiteral("the database's journal"), false);
            !problem.isEmpty())
            return problem;
    return {};
}

} // namespace

QString ServiceStore::open()
{
    if (m_postgres) {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            return QStringLiteral("the PostgreSQL driver of Qt SQL is missing "
                                  "(install libqt6sql6-psql)");
        const QUrl url(m_config.database);
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        m_db.setHostName(url.host().isEmpty() ? QStringLiteral("127.0.0.1") : url.host());
        m_db.setPort(url.port(5432));
        m_db.setUserName(url.userName());
        QString password = url.password();
        if (!m_config.databasePasswordFile.isEmpty())
            password = QString::fromUtf8(m_config.files.databasePassword).trimmed();
        m_db.setPassword(password);
        m_db.setDatabaseName(url.path().mid(1));
        // Also the bound of each attempt to reach it again after losing it.
        m_db.setConnectOptions(QStringLiteral("connect_timeout=3"));
    } else {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
            return QStringLiteral("the SQLite driver of Qt SQL is missing "
                                  "(install libqt6sql6-sqlite)");
        QString path = m_config.database.startsWith(QLatin1String("sqlite:"))
            ? m_config.database.mid(7)
            : m_config.dataFolder + QStringLiteral("/parlo-service.db");
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return QStringLiteral("cannot make the folder of %1").arg(path);
        // SQLite would report a pipe or a device as a disk error, or wait on it.
        if (const QFileInfo file(path); file.exists() && !file.isFile())
            return QStringLiteral("the database %1 is not a regular file").arg(path);
        // Ours before SQLite opens it, or it would use (and, as root, give its journals to)
        // a file another user left in a folder others can write.
        if (const QString problem = ownDatabaseFiles(path, true); !problem.isEmpty())
            return problem;
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        m_db.setDatabaseName(path);
        m_writers = writersOf(QFileInfo(path).absoluteFilePath());
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    }
    if (!m_db.open()) {
        if (!m_postgres)
            return QStringLiteral("cannot open the database: %1").arg(m_db.lastError().text());
        if (const QString problem = waitForPostgres(); !problem.isEmpty())
            return problem;
    }
    try {
        if (!m_postgres) {
            // Written ahead: readers never wait for a writer; a crash loses no committed write.
            run(QStringLiteral("PRAGMA journal_mode=WAL"));
            run(QStringLiteral("PRAGMA synchronous=NORMAL"));
            run(QStringLiteral("PRAGMA foreign_keys=ON"));
            // And once SQLite made its journals: none was slipped in meanwhile.
            if (const QString problem = ownDatabaseFiles(m_db.databaseName(), false);
                !problem.isEmpty()) {
                m_db.close();
                return problem;
            }
        } else {
            prepareSession();
        }
        migrate();
    } catch (const Failure &failure) {
        return QString::fromUtf8(failure.what());
    }
    return {};
}

QString ServiceStore::waitForPostgres()
{
    // libpq's text says the cause on its first line, after where it tried.
    const auto cause = [this] {
        QString text = m_db.lastError().databaseText().section(QLatin1Char('\n'), 0, 0).trimmed();
        if (const qsizetype failed = text.indexOf(QLatin1String("failed: ")); failed >= 0)
            text = text.mid(failed + 8);
        return text.isEmpty() ? m_db.lastError().text() : text;
    };
    const QString where = QStringLiteral("%1:%2").arg(m_db.hostName()).arg(m_db.port());
    qCWarning(lcService,
              "the PostgreSQL server at %s cannot be reached yet (%s); trying again "
              "for up to %d s",
              where.toUtf8().constData(), cause().toUtf8().constData(),
              m_config.databaseStartSeconds);
    const QDeadlineTimer deadline(qint64(m_config.databaseStartSeconds) * 1000);
    while (!deadline.hasExpired()) {
        QThread::msleep(quint64(std::min<qint64>(1000, deadline.remainingTime())));
        if (m_db.open())
            return {};
    }
    return QStringLiteral("cannot reach the PostgreSQL server at %1 (tried for %2 s): %3")
        .arg(where)
        .arg(m_config.databaseStartSeconds)
        .arg(cause());
}

QSqlQuery ServiceStore::run(const QString &sql, const QVariantList &values)
{
    ensureOpen();
    std::unique_lock<std::mutex> writing;
    if (m_writers && !m_writing.owns_lock() && !sql.startsWith(QLatin1String("SELECT")))
        writing = std::unique_lock(*m_writers);
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // PostgreSQL prepares only queries, not definitions: a statement without values runs as is.
    if (values.isEmpty()) {
        if (!query.exec(sql))
            failed(QStringLiteral("database: "), query.lastError().text());
        return query;
    }
    if (!query.prepare(sql))
        failed(QStringLiteral("cannot prepare: "), query.lastError().text());
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        failed(QStringLiteral("database: "), query.lastError().text());
    return query;
}

void ServiceStore::failed(const QString &what, const QString &error)
{
    // Inside a transaction the connection is judged after the rollback.
    if (m_postgres && m_transactionDepth == 0 && !alive()) {
        connectionLost();
        throw Unavailable((what + error).toStdString());
    }
    throw Failure((what + error).toStdString());
}

bool ServiceStore::alive()
{
    QSqlQuery probe(m_db);
    return m_db.isOpen() && probe.exec(QStringLiteral("SELECT 1"));
}

void ServiceStore::connectionLost()
{
    if (m_down)
        return;
    qCWarning(lcService) << "the database connection was lost; opening it again";
    m_down = true;
    m_nextAttemptMs = 0; // the next call tries at once
    m_backoffMs = firstBackoffMs;
}

void ServiceStore::prepareSession()
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SET client_min_messages TO WARNING")))
        throw Failure(("database: " + query.lastError().text()).toStdString());
}

void ServiceStore::ensureOpen()
{
    if (!m_down)
        return;
    const qint64 now = wallClock();
    if (now < m_nextAttemptMs)
        throw Unavailable("the database is out of reach");
    m_db.close();
    if (m_db.open()) {
        try {
            prepareSession();
            m_down = false;
            qCInfo(lcService) << "the database connection is open again";
            return;
        } catch (const Failure &) { }
    }
    m_nextAttemptMs = now + m_backoffMs;
    qCWarning(lcService).nospace()
        << "the database is still out of reach (" << m_db.lastError().text()
        << "); next attempt in " << m_backoffMs << " ms";
    m_backoffMs = std::min(m_backoffMs * 2, longestBackoffMs);
    throw Unavailable("the database is out of reach");
}

int ServiceStore::retryAfterSeconds() const
{
    const qint64 wait = m_down ? m_nextAttemptMs - wallClock() : 0;
    return int(std::max<qint64>(1, (wait + 999) / 1000));
}

QString ServiceStore::check()
{
    try {
        run(QStringLiteral("SELECT 1"));
        return {};
    } catch (const Failure &failure) {
        return QString::fromUtf8(failure.what());
    }
}

void ServiceStore::begin()
{
    ensureOpen();
    // SQLite takes the write lock at once, so two writers never deadlock on an upgrade.
    if (m_writers)
        m_writing = std::unique_lock(*m_writers);
    QSqlQuery query(m_db);
    if (!query.exec(m_postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"))) {
        if (m_writing.owns_lock())
            m_writing.unlock();
        failed(QStringLiteral("cannot begin: "), query.lastError().text());
    }
}

void ServiceStore::commit()
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("COMMIT")))
        throw Failure(("cannot commit: " + query.lastError().text()).toStdString());
    if (m_writing.owns_lock())
        m_writing.unlock();
}

void ServiceStore::rollback()
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("ROLLBACK")) && m_postgres && !alive())
        connectionLost();
    if (m_writing.owns_lock())
        m_writing.unlock();
}
