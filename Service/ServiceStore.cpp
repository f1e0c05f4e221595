#include "ServiceStore.h"

#include "ServiceSecrets.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <type_traits>

namespace {

QAtomicInteger<int> connectionCount;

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
        if (!m_config.databasePasswordFile.isEmpty()) {
            QFile file(m_config.databasePasswordFile);
            if (!file.open(QIODevice::ReadOnly))
                return QStringLiteral("cannot read the database password file");
            password = QString::fromUtf8(file.readAll()).trimmed();
        }
        m_db.setPassword(password);
        m_db.setDatabaseName(url.path().mid(1));
        m_db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    } else {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
            return QStringLiteral("the SQLite driver of Qt SQL is missing "
                                  "(install libqt6sql6-sqlite)");
        QString path = m_config.database.startsWith(QLatin1String("sqlite:"))
            ? m_config.database.mid(7)
            : m_config.dataFolder + QStringLiteral("/parlo-service.db");
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return QStringLiteral("cannot make the folder of %1").arg(path);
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
            run(QStringLiteral("SET client_min_messages TO WARNING"));
        }
        migrate();
    } catch (const Failure &failure) {
        return QString::fromUtf8(failure.what());
    }
    return {};
}

QSqlQuery ServiceStore::run(const QString &sql, const QVariantList &values)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // PostgreSQL prepares only queries, not definitions: a statement without values runs as is.
    if (values.isEmpty()) {
        if (!query.exec(sql))
            throw Failure(("database: " + query.lastError().text()).toStdString());
        return query;
    }
    if (!query.prepare(sql))
        throw Failure(("cannot prepare: " + query.lastError().text()).toStdString());
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw Failure(("database: " + query.lastError().text()).toStdString());
    return query;
}

void ServiceStore::begin()
{
    // SQLite takes the write lock at once, so two writers never deadlock on an upgrade.
    QSqlQuery query(m_db);
    if (!query.exec(m_postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")))
        throw Failure(("cannot begin: " + query.lastError().text()).toStdString());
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
    query.exec(QStringLiteral("ROLLBACK"));
}

template<typename F> auto ServiceStore::transaction(F &&work)
{
    begin();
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
        throw;
    }
}

void ServiceStore::migrate()
{
    run(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
                       "applied_at BIGINT NOT NULL)"));
    const QString id = m_postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                  : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    for (const Migration &migration : migrations()) {
        transaction([&] {
            // Services starting together on one PostgreSQL database migrate one at a time.
            if (m_postgres)
                run(QStringLiteral("SELECT pg_advisory_xact_lock(72017201)"));
            QSqlQuery done = run(
                QStringLiteral("SELECT COUNT(*) FROM schema_migrations WHERE version = ?"),
                {migration.version});
            const bool applied = done.next() && done.value(0).toLongLong() > 0;
            done.finish();
            if (applied)
                return;
            for (QString statement : migration.statements)
                run(statement.replace(QStringLiteral("%ID%"), id));
            run(QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)"),
                {migration.version, QDateTime::currentMSecsSinceEpoch()});
        });
    }
}

int ServiceStore::schemaVersion()
{
    QSqlQuery query = run(QStringLiteral("SELECT MAX(version) FROM schema_migrations"));
    return query.next() ? query.value(0).toInt() : 0;
}

ServiceStore::CodeStart ServiceStore::startCode(const QString &email, const QString &address,
                                                const QString &salt, const QString &codeHash,
                                                qint64 nowMs, qint64 expiresAtMs,
                                                int perEmailPerHour, int perAddressPerHour)
{
    const QString key = email.toLower();
    return transaction([&] {
        const qint64 hourAgo = nowMs - 3600 * 1000;
        run(QStringLiteral("DELETE FROM code_requests WHERE at <= ?"), {hourAgo});
        QSqlQuery byEmail = run(QStringLiteral("SELECT COUNT(*) FROM code_requests WHERE email = ?"),
                                {key});
        const qint64 emailCount = byEmail.next() ? byEmail.value(0).toLongLong() : 0;
        byEmail.finish();
        if (emailCount >= perEmailPerHour)
            return CodeStart::tooManyForEmail;
        QSqlQuery byAddress = run(
            QStringLiteral("SELECT COUNT(*) FROM code_requests WHERE address = ?"), {address});
        const qint64 addressCount = byAddress.next() ? byAddress.value(0).toLongLong() : 0;
        byAddress.finish();
        if (addressCount >= perAddressPerHour)
            return CodeStart::tooManyForAddress;
        run(QStringLiteral("INSERT INTO code_requests (email, address, at) VALUES (?, ?, ?)"),
            {key, address, nowMs});
        run(QStringLiteral("DELETE FROM email_codes WHERE email = ?"), {key});
        run(QStringLiteral("INSERT INTO email_codes (email, code_hash, salt, expires_at, tries) "
                           "VALUES (?, ?, ?, ?, 0)"),
            {key, codeHash, salt, expiresAtMs});
        return CodeStart::sent;
    });
}

ServiceStore::CodeCheck ServiceStore::finishCode(const QString &email, const QString &code,
                                                 qint64 nowMs, int tries,
                                                 const std::optional<QString> &oldTokenHash,
                                                 const QString &newTokenHash, SignedIn &signedIn)
{
    const QString key = email.toLower();
    return transaction([&] {
        QString select = QStringLiteral("SELECT code_hash, salt, expires_at, tries FROM "
                                        "email_codes WHERE email = ?");
        if (m_postgres)
            select += QStringLiteral(" FOR UPDATE"); // two tries of one code run one after other
        QSqlQuery stored = run(select, {key});
        if (!stored.next())
            return CodeCheck::none;
        const QString hash = stored.value(0).toString();
        const QString salt = stored.value(1).toString();
        const qint64 expiresAt = stored.value(2).toLongLong();
        const int used = stored.value(3).toInt();
        stored.finish();
        if (nowMs >= expiresAt) {
            run(QStringLiteral("DELETE FROM email_codes WHERE email = ?"), {key});
            return CodeCheck::expired;
        }
        if (used >= tries) {
            run(QStringLiteral("DELETE FROM email_codes WHERE email = ?"), {key});
            return CodeCheck::exhausted;
        }
        if (!ServiceSecrets::sameSecret(ServiceSecrets::codeHash(salt, key, code), hash)) {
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
            {key, email, nowMs});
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
        run(QStringLiteral("INSERT INTO sessions (token_hash, account_id, created_at) "
                           "VALUES (?, ?, ?)"),
            {newTokenHash, account->id, nowMs});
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
    return account;
}

std::optional<ServiceStore::Account> ServiceStore::accountWhere(const QString &condition,
                                                                const QVariant &value)
{
    QSqlQuery query = run(QStringLiteral("SELECT a.id, a.shown_email, a.name, a.tips, "
                                         "a.do_not_sell, a.eighteen_or_older, a.active_marks, "
                                         "a.last_active_day FROM accounts a ")
                              + (condition == QLatin1String("token")
                                     ? QStringLiteral("JOIN sessions s ON s.account_id = a.id "
                                                      "WHERE s.token_hash = ?")
                                     : QStringLiteral("WHERE a.%1 = ?").arg(condition)),
                          {value});
    if (!query.next())
        return std::nullopt;
    return readAccount(query);
}

std::optional<ServiceStore::Account> ServiceStore::accountForToken(const QString &tokenHash)
{
    return accountWhere(QStringLiteral("token"), tokenHash);
}

std::optional<ServiceStore::Account> ServiceStore::accountByEmail(const QString &email)
{
    return accountWhere(QStringLiteral("email"), email.toLower());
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
    run(QStringLiteral("UPDATE accounts SET active_marks = active_marks + 1, last_active_day = ? "
                       "WHERE id = ?"),
        {day, account});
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
        run(QStringLiteral("DELETE FROM accounts WHERE id = ?"), {account});
    });
}

ServiceStore::SyncState ServiceStore::readSync(qint64 account)
{
    QSqlQuery query = run(
        QStringLiteral("SELECT version, document FROM sync_documents WHERE account_id = ?"),
        {account});
    SyncState state;
    if (query.next()) {
        state.version = query.value(0).toLongLong();
        state.document = query.value(1).toString().toUtf8();
    }
    return state;
}

ServiceStore::SyncWrite ServiceStore::writeSync(qint64 account, qint64 expectedVersion,
                                                const QByteArray &document)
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
            result.state.document = document;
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
        QSqlQuery choice = run(
            QStringLiteral("SELECT eighteen_or_older FROM accounts WHERE id = ?"), {account});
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
    QSqlQuery query = run(QStringLiteral("SELECT COUNT(*) FROM samples WHERE account_id = ?"),
                          {account});
    return query.next() ? query.value(0).toLongLong() : 0;
}

qint64 ServiceStore::sessionCount(qint64 account)
{
    QSqlQuery query = run(QStringLiteral("SELECT COUNT(*) FROM sessions WHERE account_id = ?"),
                          {account});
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
