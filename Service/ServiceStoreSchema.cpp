#include "ServiceStoreParts.h"

#include "EmailAddress.h"
#include "ServiceLogging.h"

#include <QLoggingCategory>
#include <QSqlQuery>
#include <variant>

// The schema: numbered migrations applied once each, and the code key the database was set up
// with.

using ServiceStoreParts::wallClock;

namespace {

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
        // Sessions of deleted accounts, so that their other machines can be told why.
        {4,
         {
             QStringLiteral("CREATE TABLE ended_sessions (token_hash TEXT PRIMARY KEY, "
                            "reason TEXT NOT NULL, ended_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE INDEX ended_sessions_at ON ended_sessions(ended_at)"),
         }},
    };
    return list;
}

} // namespace

int ServiceStore::latestSchemaVersion()
{
    return migrations().back().version;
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

std::variant<bool, QString> ServiceStore::hasCodeKey()
{
    try {
        return transaction([&] {
            return run(QStringLiteral("SELECT value FROM service_settings WHERE name = ?"),
                       {QStringLiteral("code_key_check")})
                .next();
        });
    } catch (const Failure &failure) {
        return QString::fromUtf8(failure.what());
    }
}

QString ServiceStore::checkCodeKey(const QString &fingerprint, bool *otherKey)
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
        if (otherKey)
            *otherKey = true;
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
