#include "ServiceStore.h"

#include "EmailAddress.h"
#include "ServiceLogging.h"
#include "ServiceSecrets.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <type_traits>

namespace {

QAtomicInteger<int> connectionCount;

// Attempts to reach a lost database: at once, then after waits that double up to this.
constexpr qint64 firstBackoffMs = 250;
constexpr qint64 longestBackoffMs = 5000;

qint64 wallClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

int tri(std::optional<bool> value)
{
    return value ? int(*value) : -1;
}

std::optional<bool> fromTri(int value)
{
    if (value < 0)
        return std::nullopt;
    return value != 0;
}

// The migrations, in order; "%ID%" is the auto-numbered key of each engine.
struct Migration
{
    int version;
    QStringList statements;
};

const std::vector<Migration> &migrations()
{
    static const std::vector<Migration> list = {
        {1,
         {
             QStringLiteral("CREATE TABLE accounts (id %ID%, email TEXT NOT NULL UNIQUE, "
                            "shown_email TEXT NOT NULL, name TEXT NOT NULL DEFAULT '', "
                            "tips INTEGER NOT NULL DEFAULT 0, "
                            "do_not_sell INTEGER NOT NULL DEFAULT -1, "
                            "eighteen_or_older INTEGER NOT NULL DEFAULT -1, "
                            "active_marks BIGINT NOT NULL DEFAULT 0, "
                            "last_active_day TEXT NOT NULL DEFAULT '', "
                            "created_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE TABLE sessions (token_hash TEXT PRIMARY KEY, "
                            "account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, "
                            "created_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE INDEX sessions_account ON sessions(account_id)"),
             QStringLiteral("CREATE TABLE email_codes (email TEXT PRIMARY KEY, "
                            "code_hash TEXT NOT NULL, salt TEXT NOT NULL, "
                            "expires_at BIGINT NOT NULL, tries INTEGER NOT NULL)"),
             QStringLiteral("CREATE TABLE code_requests (id %ID%, email TEXT NOT NULL, "
                            "address TEXT NOT NULL, at BIGINT NOT NULL)"),
             QStringLiteral("CREATE INDEX code_requests_at ON code_requests(at)"),
             QStringLiteral("CREATE TABLE sync_documents (account_id BIGINT PRIMARY KEY "
                            "REFERENCES accounts(id) ON DELETE CASCADE, "
                            "version BIGINT NOT NULL, document TEXT NOT NULL)"),
             QStringLiteral("CREATE TABLE samples (id %ID%, account_id BIGINT NOT NULL "
                            "REFERENCES accounts(id) ON DELETE CASCADE, body TEXT NOT NULL, "
                            "received_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE INDEX samples_account ON samples(account_id, id)"),
         }},
        // Addresses by their normal form (moved over in code), codes hashed under the code key
        // with the previous code kept, and the last use of each session.
        {2,
         {
             QStringLiteral("DROP TABLE email_codes"),
             QStringLiteral("CREATE TABLE email_codes (email TEXT PRIMARY KEY, "
                            "code_hash TEXT NOT NULL, salt TEXT NOT NULL, "
                            "expires_at BIGINT NOT NULL, "
                            "previous_hash TEXT NOT NULL DEFAULT '', "
                            "previous_salt TEXT NOT NULL DEFAULT '', "
                            "previous_expires_at BIGINT NOT NULL DEFAULT 0, "
                            "tries INTEGER NOT NULL)"),
             QStringLiteral("DELETE FROM code_requests"),
             QStringLiteral("CREATE INDEX code_requests_email ON code_requests(email, at)"),
             QStringLiteral("CREATE INDEX code_requests_address ON code_requests(address, at)"),
             QStringLiteral("ALTER TABLE sessions ADD COLUMN last_used_at BIGINT NOT NULL "
                            "DEFAULT 0"),
             QStringLiteral("CREATE TABLE service_settings (name TEXT PRIMARY KEY, "
                            "value TEXT NOT NULL)"),
         }},
        // Addresses lower-cased instead of case-folded (moved over in code): final and medial
        // sigma are two letters again.
        {3, {}},
    };
    return list;
}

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

int ServiceStore::latestSchemaVersion()
{
    return migrations().back().version;
}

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
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        m_db.setDatabaseName(path);
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    }
    if (!m_db.open())
        return QStringLiteral("cannot open the database: %1").arg(m_db.lastError().text());
    try {
        if (!m_postgres) {
            // Written ahead: readers never wait for a writer; a crash loses no committed write.
            run(QStringLiteral("PRAGMA journal_mode=WAL"));
            run(QStringLiteral("PRAGMA synchronous=NORMAL"));
            run(QStringLiteral("PRAGMA foreign_keys=ON"));
            QFile::setPermissions(m_db.databaseName(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        } else {
            prepareSession();
        }
        migrate();
    } catch (const Failure &failure) {
        return QString::fromUtf8(failure.what());
    }
    return {};
}

QSqlQuery ServiceStore::run(const QString &sql, const QVariantList &values)
{
    ensureOpen();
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
    QSqlQuery query(m_db);
    if (!query.exec(m_postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")))
        failed(QStringLiteral("cannot begin: "), query.lastError().text());
}

void ServiceStore::commit()
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("COMMIT")))
        throw Failure(("cannot commit: " + query.lastError().text()).toStdString());
}

void ServiceStore::rollback()
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("ROLLBACK")) && m_postgres && !alive())
        connectionLost();
}

template<typename F> auto ServiceStore::transaction(F &&work)
{
    begin();
    ++m_transactionDepth;
    struct Depth
    {
        int &depth;
        ~Depth() { --depth; }
    } depth {m_transactionDepth};
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            commit();
        } else {
            auto result = work();
            commit();
            return result;
        }
    } catch (...) {
        rollback();
        if (m_down)
            throw Unavailable("the database connection was lost");
        throw;
    }
}

void ServiceStore::migrate()
{
    const QString id = m_postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                  : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    // Services starting together on one database migrate one at a time, from the making of the
    // migrations table on: PostgreSQL by a lock held to the end of the transaction, SQLite by
    // the write lock its transactions take at once. All migrations land together or none does.
    transaction([&] {
        if (m_postgres)
            run(QStringLiteral("SELECT pg_advisory_xact_lock(72017201)"));
        run(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER "
                           "PRIMARY KEY, applied_at BIGINT NOT NULL)"));
        for (const Migration &migration : migrations()) {
            QSqlQuery done
                = run(QStringLiteral("SELECT COUNT(*) FROM schema_migrations WHERE version = ?"),
                      {migration.version});
            const bool applied = done.next() && done.value(0).toLongLong() > 0;
            done.finish();
            if (applied)
                continue;
            for (QString statement : migration.statements)
                run(statement.replace(QStringLiteral("%ID%"), id));
            if (migration.version == 2)
                // Sessions in use stay in use: their idle time starts now.
                run(QStringLiteral("UPDATE sessions SET last_used_at = ?"), {wallClock()});
            if (migration.version == 2 || migration.version == 3)
                migrateAddresses();
            run(QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)"),
                {migration.version, QDateTime::currentMSecsSinceEpoch()});
        }
    });
}

void ServiceStore::migrateAddresses()
{
    // Each address moves to its normal form, the oldest account first. An address now refused
    // (a look-alike) or whose normal form another account already holds keeps its old key:
    // its sessions keep working, and signing in by code reaches the account that holds the form.
    struct Row
    {
        qint64 id;
        QString key;
        QString shown;
    };
    std::vector<Row> rows;
    QSqlQuery all = run(QStringLiteral("SELECT id, email, shown_email FROM accounts ORDER BY id"));
    while (all.next())
        rows.push_back(
            {all.value(0).toLongLong(), all.value(1).toString(), all.value(2).toString()});
    all.finish();
    int kept = 0;
    for (const Row &row : rows) {
        const auto normal = EmailAddress::normalize(row.shown);
        const auto *found = std::get_if<EmailAddress::Normal>(&normal);
        if (!found) {
            ++kept;
            continue;
        }
        if (found->key == row.key)
            continue;
        QSqlQuery taken
            = run(QStringLiteral("SELECT COUNT(*) FROM accounts WHERE email = ?"), {found->key});
        const bool free = taken.next() && taken.value(0).toLongLong() == 0;
        taken.finish();
        if (!free) {
            ++kept;
            continue;
        }
        run(QStringLiteral("UPDATE accounts SET email = ? WHERE id = ?"), {found->key, row.id});
    }
    if (kept > 0)
        qCWarning(lcService) << kept << "account addresses kept their old form (refused or taken)";
}

QString ServiceStore::checkCodeKey(const QString &fingerprint)
{
    try {
        const QString stored = transaction([&] {
            run(QStringLiteral("INSERT INTO service_settings (name, value) VALUES (?, ?) "
                               "ON CONFLICT (name) DO NOTHING"),
                {QStringLiteral("code_key_check"), fingerprint});
            QSqlQuery query
                = run(QStringLiteral("SELECT value FROM service_settings WHERE name = ?"),
                      {QStringLiteral("code_key_check")});
            return query.next() ? query.value(0).toString() : QString();
        });
        if (stored == fingerprint)
            return {};
        return QStringLiteral("this database's sign-in codes are hashed under another code key: "
                              "give every service that shares it the same --code-key-file (if "
                              "that key is lost, delete the row 'code_key_check' of the table "
                              "service_settings; codes waiting then must be asked for again)");
    } catch (const Failure &failure) {
        return QString::fromUtf8(failure.what());
    }
}

int ServiceStore::schemaVersion()
{
    QSqlQuery query = run(QStringLiteral("SELECT MAX(version) FROM schema_migrations"));
    return query.next() ? query.value(0).toInt() : 0;
}

ServiceStore::CodeReservation ServiceStore::reserveCode(const QString &key, const QString &address,
                                                        qint64 nowMs, const CodeLimits &limits)
{
    return transaction([&] {
        // Services sharing the database count one request at a time, so none slips past a
        // limit between another's count and its insert.
        if (m_postgres)
            run(QStringLiteral("SELECT pg_advisory_xact_lock(72017202)"));
        const qint64 hourAgo = nowMs - 3600 * 1000;
        run(QStringLiteral("DELETE FROM code_requests WHERE at <= ?"), {hourAgo});
        CodeReservation reservation;
        QSqlQuery byAddress
            = run(QStringLiteral("SELECT COUNT(*), MIN(at) FROM code_requests WHERE address = ?"),
                  {address});
        byAddress.next();
        const qint64 addressCount = byAddress.value(0).toLongLong();
        const qint64 addressOldest = byAddress.value(1).toLongLong();
        byAddress.finish();
        if (addressCount >= limits.perAddressPerHour) {
            reservation.kind = CodeReservation::Kind::tooManyForAddress;
            reservation.retryAfterMs = addressOldest + 3600 * 1000 - nowMs;
            return reservation;
        }
        QSqlQuery byEmail = run(
            QStringLiteral("SELECT COUNT(*), MAX(at) FROM code_requests WHERE email = ?"), {key});
        byEmail.next();
        const qint64 emailCount = byEmail.value(0).toLongLong();
        const qint64 emailLatest = byEmail.value(1).toLongLong();
        byEmail.finish();
        if (emailCount >= limits.freePerEmailPerHour) {
            const qint64 beyond = std::min<qint64>(emailCount - limits.freePerEmailPerHour, 10);
            const qint64 wait = std::min(firstCodeWaitMs << beyond, longestCodeWaitMs);
            if (nowMs < emailLatest + wait) {
                reservation.kind = CodeReservation::Kind::slowedDown;
                reservation.retryAfterMs = emailLatest + wait - nowMs;
                return reservation;
            }
        }
        QSqlQuery inserted = run(QStringLiteral("INSERT INTO code_requests (email, address, at) "
                                                "VALUES (?, ?, ?) RETURNING id"),
                                 {key, address, nowMs});
        if (!inserted.next())
            throw Failure("the code request was not recorded");
        reservation.request = inserted.value(0).toLongLong();
        return reservation;
    });
}

void ServiceStore::confirmCode(qint64 request, const QString &key, const QString &salt,
                               const QString &codeHash, qint64 expiresAtMs)
{
    transaction([&] {
        // The same lock as the reservation: two services confirming the first code of one
        // address would otherwise both insert it.
        if (m_postgres)
            run(QStringLiteral("SELECT pg_advisory_xact_lock(72017202)"));
        // Released meanwhile (the account was deleted): nothing to keep.
        QSqlQuery counted
            = run(QStringLiteral("SELECT COUNT(*) FROM code_requests WHERE id = ?"), {request});
        const bool stillCounted = counted.next() && counted.value(0).toLongLong() > 0;
        counted.finish();
        if (!stillCounted)
            return;
        QString select = QStringLiteral("SELECT code_hash, salt, expires_at FROM email_codes "
                                        "WHERE email = ?");
        if (m_postgres)
            select += QStringLiteral(" FOR UPDATE");
        QSqlQuery current = run(select, {key});
        if (current.next()) {
            const QString previousHash = current.value(0).toString();
            const QString previousSalt = current.value(1).toString();
            const qint64 previousExpiry = current.value(2).toLongLong();
            current.finish();
            run(QStringLiteral("UPDATE email_codes SET code_hash = ?, salt = ?, expires_at = ?, "
                               "previous_hash = ?, previous_salt = ?, previous_expires_at = ?, "
                               "tries = 0 WHERE email = ?"),
                {codeHash, salt, expiresAtMs, previousHash, previousSalt, previousExpiry, key});
            return;
        }
        current.finish();
        run(QStringLiteral("INSERT INTO email_codes (email, code_hash, salt, expires_at, tries) "
                           "VALUES (?, ?, ?, ?, 0)"),
            {key, codeHash, salt, expiresAtMs});
    });
}

void ServiceStore::releaseCode(qint64 request)
{
    run(QStringLiteral("DELETE FROM code_requests WHERE id = ?"), {request});
}

ServiceStore::CodeCheck
ServiceStore::finishCode(const QString &key, const QString &shownEmail, const QString &code,
                         const std::function<QString(const QString &)> &hash, qint64 nowMs,
                         int tries, const std::optional<QString> &oldTokenHash,
                         const QString &newTokenHash, SignedIn &signedIn)
{
    return transaction([&] {
        QString select = QStringLiteral("SELECT code_hash, salt, expires_at, previous_hash, "
                                        "previous_salt, previous_expires_at, tries FROM "
                                        "email_codes WHERE email = ?");
        if (m_postgres)
            select += QStringLiteral(" FOR UPDATE"); // two tries of one code run one after other
        QSqlQuery stored = run(select, {key});
        if (!stored.next())
            return CodeCheck::none;
        struct Pending
        {
            QString hash;
            QString salt;
            qint64 expiresAt;
        };
        const Pending pending[] = {
            {stored.value(0).toString(), stored.value(1).toString(), stored.value(2).toLongLong()},
            {stored.value(3).toString(), stored.value(4).toString(), stored.value(5).toLongLong()},
        };
        const int used = stored.value(6).toInt();
        stored.finish();
        const auto live
            = [&](const Pending &p) { return !p.hash.isEmpty() && nowMs < p.expiresAt; };
        if (!live(pending[0]) && !live(pending[1])) {
            run(QStringLiteral("DELETE FROM email_codes WHERE email = ?"), {key});
            return CodeCheck::expired;
        }
        if (used >= tries) {
            run(QStringLiteral("DELETE FROM email_codes WHERE email = ?"), {key});
            return CodeCheck::exhausted;
        }
        bool right = false;
        for (const Pending &p : pending)
            right = (live(p) && ServiceSecrets::sameSecret(hash(p.salt), p.hash)) || right;
        if (!right) {
            if (used + 1 >= tries) {
                run(QStringLiteral("DELETE FROM email_codes WHERE email = ?"), {key});
                return CodeCheck::exhausted;
            }
            run(QStringLiteral("UPDATE email_codes SET tries = tries + 1 WHERE email = ?"), {key});
            return CodeCheck::wrong;
        }
        run(QStringLiteral("DELETE FROM email_codes WHERE email = ?"), {key});

        QSqlQuery inserted = run(
            QStringLiteral("INSERT INTO accounts (email, shown_email, created_at) VALUES (?, ?, ?) "
                           "ON CONFLICT (email) DO NOTHING RETURNING id"),
            {key, shownEmail, nowMs});
        signedIn.created = inserted.next();
        if (signedIn.created) {
            const qint64 id = inserted.value(0).toLongLong();
            inserted.finish();
            run(QStringLiteral("INSERT INTO sync_documents (account_id, version, document) "
                               "VALUES (?, 0, '')"),
                {id});
        }
        inserted.finish();
        const auto account = accountWhere(QStringLiteral("email"), key);
        if (!account)
            throw Failure("the account vanished while signing in");
        signedIn.account = *account;
        if (oldTokenHash)
            run(QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"), {*oldTokenHash});
        run(QStringLiteral("INSERT INTO sessions (token_hash, account_id, created_at, "
                           "last_used_at) VALUES (?, ?, ?, ?)"),
            {newTokenHash, account->id, nowMs, nowMs});
        return CodeCheck::right;
    });
}

ServiceStore::Account ServiceStore::readAccount(QSqlQuery &query)
{
    Account account;
    account.id = query.value(0).toLongLong();
    account.email = query.value(1).toString();
    account.name = query.value(2).toString();
    account.tips = query.value(3).toInt() != 0;
    account.doNotSell = fromTri(query.value(4).toInt());
    account.eighteenOrOlder = fromTri(query.value(5).toInt());
    account.activeMarks = query.value(6).toLongLong();
    account.lastActiveDay = query.value(7).toString();
    account.key = query.value(8).toString();
    return account;
}

std::optional<ServiceStore::Account> ServiceStore::accountWhere(const QString &condition,
                                                                const QVariant &value)
{
    QSqlQuery query = run(QStringLiteral("SELECT a.id, a.shown_email, a.name, a.tips, "
                                         "a.do_not_sell, a.eighteen_or_older, a.active_marks, "
                                         "a.last_active_day, a.email FROM accounts a ")
                              + (condition == QLatin1String("token")
                                     ? QStringLiteral("JOIN sessions s ON s.account_id = a.id "
                                                      "WHERE s.token_hash = ?")
                                     : QStringLiteral("WHERE a.%1 = ?").arg(condition)),
                          {value});
    if (!query.next())
        return std::nullopt;
    return readAccount(query);
}

std::optional<ServiceStore::Account> ServiceStore::accountForToken(const QString &tokenHash,
                                                                   qint64 nowMs, qint64 idleMs)
{
    QSqlQuery used = run(QStringLiteral("SELECT last_used_at FROM sessions WHERE token_hash = ?"),
                         {tokenHash});
    if (!used.next())
        return std::nullopt;
    const qint64 lastUsed = used.value(0).toLongLong();
    used.finish();
    if (nowMs - lastUsed > idleMs) {
        run(QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"), {tokenHash});
        return std::nullopt;
    }
    // Written at most once an hour per session, not on every request.
    if (nowMs - lastUsed > 3600 * 1000)
        run(QStringLiteral("UPDATE sessions SET last_used_at = ? WHERE token_hash = ?"),
            {nowMs, tokenHash});
    return accountWhere(QStringLiteral("token"), tokenHash);
}

std::optional<ServiceStore::Account> ServiceStore::accountByEmail(const QString &email)
{
    const auto normal = EmailAddress::normalize(email);
    if (const auto *found = std::get_if<EmailAddress::Normal>(&normal))
        return accountWhere(QStringLiteral("email"), found->key);
    return std::nullopt;
}

void ServiceStore::setPrivacy(qint64 account, std::optional<bool> doNotSell,
                              std::optional<bool> eighteenOrOlder)
{
    transaction([&] {
        QSqlQuery current = run(
            QStringLiteral("SELECT do_not_sell, eighteen_or_older FROM accounts WHERE id = ?"),
            {account});
        if (!current.next())
            return;
        std::optional<bool> storedDoNotSell = fromTri(current.value(0).toInt());
        std::optional<bool> storedAdult = fromTri(current.value(1).toInt());
        current.finish();
        // An age answer alone starts the privacy record with data sale not refused.
        if (doNotSell)
            storedDoNotSell = doNotSell;
        else if (!storedDoNotSell && eighteenOrOlder)
            storedDoNotSell = false;
        if (eighteenOrOlder)
            storedAdult = eighteenOrOlder;
        run(QStringLiteral("UPDATE accounts SET do_not_sell = ?, eighteen_or_older = ? "
                           "WHERE id = ?"),
            {tri(storedDoNotSell), tri(storedAdult), account});
    });
}

void ServiceStore::setTips(qint64 account, bool tips)
{
    run(QStringLiteral("UPDATE accounts SET tips = ? WHERE id = ?"), {int(tips), account});
}

void ServiceStore::markActive(qint64 account, const QString &day)
{
    // ISO dates order as text; a day another computer already counted counts once.
    run(QStringLiteral("UPDATE accounts SET active_marks = active_marks + 1, last_active_day = ? "
                       "WHERE id = ? AND last_active_day < ?"),
        {day, account, day});
}

void ServiceStore::revokeSession(const QString &tokenHash)
{
    run(QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"), {tokenHash});
}

void ServiceStore::deleteAccount(qint64 account)
{
    transaction([&] {
        QSqlQuery email = run(QStringLiteral("SELECT email FROM accounts WHERE id = ?"), {account});
        const QString key = email.next() ? email.value(0).toString() : QString();
        email.finish();
        run(QStringLiteral("DELETE FROM sessions WHERE account_id = ?"), {account});
        run(QStringLiteral("DELETE FROM sync_documents WHERE account_id = ?"), {account});
        run(QStringLiteral("DELETE FROM samples WHERE account_id = ?"), {account});
        run(QStringLiteral("DELETE FROM email_codes WHERE email = ?"), {key});
        run(QStringLiteral("DELETE FROM code_requests WHERE email = ?"), {key});
        run(QStringLiteral("DELETE FROM accounts WHERE id = ?"), {account});
    });
}

ServiceStore::SyncState ServiceStore::readSync(qint64 account)
{
    // SQLite hands its UTF-8 text over as it is stored when asked for bytes, where text would
    // be turned into UTF-16 and back.
    QSqlQuery query = run(m_postgres ? QStringLiteral("SELECT version, document FROM "
                                                      "sync_documents WHERE account_id = ?")
                                     : QStringLiteral("SELECT version, CAST(document AS BLOB) "
                                                      "FROM sync_documents WHERE account_id = ?"),
                          {account});
    SyncState state;
    if (query.next()) {
        state.version = query.value(0).toLongLong();
        const QVariant document = query.value(1);
        state.document = m_postgres ? document.toString().toUtf8() : document.toByteArray();
    }
    return state;
}

ServiceStore::SyncWrite ServiceStore::writeSync(qint64 account, qint64 expectedVersion,
                                                QByteArrayView document)
{
    return transaction([&] {
        // The compare-and-swap: only a writer that read the current version moves it on.
        QSqlQuery update = run(QStringLiteral("UPDATE sync_documents SET version = version + 1, "
                                              "document = ? WHERE account_id = ? AND version = ?"),
                               {QString::fromUtf8(document), account, expectedVersion});
        const bool written = update.numRowsAffected() == 1;
        update.finish();
        SyncWrite result;
        result.written = written;
        if (written) {
            result.state.version = expectedVersion + 1;
        } else {
            result.state = readSync(account);
        }
        return result;
    });
}

int ServiceStore::addSamples(qint64 account, const std::vector<QByteArray> &samples, qint64 nowMs,
                             int cap)
{
    return transaction([&] {
        QSqlQuery choice
            = run(QStringLiteral("SELECT eighteen_or_older FROM accounts WHERE id = ?"), {account});
        const bool allowed = choice.next() && choice.value(0).toInt() == 1;
        choice.finish();
        if (!allowed || cap <= 0)
            return 0;
        for (const QByteArray &sample : samples)
            run(QStringLiteral("INSERT INTO samples (account_id, body, received_at) "
                               "VALUES (?, ?, ?)"),
                {account, QString::fromUtf8(sample), nowMs});
        run(QStringLiteral("DELETE FROM samples WHERE account_id = ? AND id NOT IN (SELECT id FROM "
                           "samples WHERE account_id = ? ORDER BY id DESC LIMIT ?)"),
            {account, account, cap});
        return int(samples.size());
    });
}

qint64 ServiceStore::sampleCount(qint64 account)
{
    QSqlQuery query
        = run(QStringLiteral("SELECT COUNT(*) FROM samples WHERE account_id = ?"), {account});
    return query.next() ? query.value(0).toLongLong() : 0;
}

qint64 ServiceStore::sessionCount(qint64 account)
{
    QSqlQuery query
        = run(QStringLiteral("SELECT COUNT(*) FROM sessions WHERE account_id = ?"), {account});
    return query.next() ? query.value(0).toLongLong() : 0;
}

std::vector<QString> ServiceStore::allTexts()
{
    std::vector<QString> texts;
    for (const char *sql : {"SELECT token_hash FROM sessions", "SELECT code_hash FROM email_codes",
                            "SELECT salt FROM email_codes"}) {
        QSqlQuery query = run(QString::fromLatin1(sql));
        while (query.next())
            texts.push_back(query.value(0).toString());
    }
    return texts;
}
