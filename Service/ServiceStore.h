#pragma once

// The service's storage behind Qt SQL: SQLite in the data folder (one person, one computer) or
// PostgreSQL (a service shared by many people and computers), one schema for both, brought up
// to date by numbered migrations. Every read-modify-write runs in one transaction; the sync
// write is a compare-and-swap on the version, so concurrent writers never lose an update.
// Tokens and codes are stored only as hashes. One store is used from one thread.

#include "ServiceConfig.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <optional>
#include <stdexcept>
#include <vector>

class QSqlQuery;

class ServiceStore
{
public:
    // A failure of the database; its text is for the service's log, never for the client.
    struct Failure : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    struct Account
    {
        qint64 id = 0;
        QString email; // as first given
        QString name; // empty: none
        bool tips = false;
        std::optional<bool> doNotSell; // absent: no privacy choices stored
        std::optional<bool> eighteenOrOlder;
        qint64 activeMarks = 0;
        QString lastActiveDay;
    };

    struct SignedIn
    {
        bool created = false;
        Account account;
    };

    enum class CodeStart { sent, tooManyForEmail, tooManyForAddress };
    enum class CodeCheck { right, wrong, expired, exhausted, none };

    struct SyncState
    {
        qint64 version = 0;
        QByteArray document; // empty: none written yet
    };
    struct SyncWrite
    {
        bool written = false; // false: a conflict, `state` is what the service holds
        SyncState state;
    };

    explicit ServiceStore(const ServiceConfig &config);
    ~ServiceStore();
    ServiceStore(const ServiceStore &) = delete;
    ServiceStore &operator=(const ServiceStore &) = delete;

    // Opens the database and applies the missing migrations; an error text on failure.
    QString open();
    bool postgres() const { return m_postgres; }
    int schemaVersion();
    static int latestSchemaVersion();

    // Records a code request (rate limits per e-mail and per client address over the last hour)
    // and stores the code's hash, replacing an earlier code of the address with fresh tries.
    CodeStart startCode(const QString &email, const QString &address, const QString &salt,
                        const QString &codeHash, qint64 nowMs, qint64 expiresAtMs,
                        int perEmailPerHour, int perAddressPerHour);
    // Checks a code; a right one is used up and signs in (the account made when new, the old
    // session revoked, a new session stored under `newTokenHash`), all in one transaction. A
    // wrong one uses up a try; the last try, or an expired code, removes the code.
    CodeCheck finishCode(const QString &email, const QString &code, qint64 nowMs, int tries,
                         const std::optional<QString> &oldTokenHash, const QString &newTokenHash,
                         SignedIn &signedIn);

    std::optional<Account> accountForToken(const QString &tokenHash);
    std::optional<Account> accountByEmail(const QString &email);
    void setPrivacy(qint64 account, std::optional<bool> doNotSell,
                    std::optional<bool> eighteenOrOlder);
    void setTips(qint64 account, bool tips);
    void markActive(qint64 account, const QString &day);
    void revokeSession(const QString &tokenHash);
    // Removes the account and everything kept for it: sessions, sync document, samples, codes.
    void deleteAccount(qint64 account);

    SyncState readSync(qint64 account);
    // Writes `document` when the stored version is `expectedVersion` (then version + 1).
    SyncWrite writeSync(qint64 account, qint64 expectedVersion, const QByteArray &document);

    // Stores the samples when the account's choices allow it (an adult who said so), keeping at
    // most `cap` per account (the oldest go); gives how many were stored.
    int addSamples(qint64 account, const std::vector<QByteArray> &samples, qint64 nowMs, int cap);
    qint64 sampleCount(qint64 account);
    qint64 sessionCount(qint64 account);
    // Everything stored for tests that look for leaked secrets.
    std::vector<QString> allTexts();

private:
    QSqlQuery run(const QString &sql, const QVariantList &values = {});
    void begin();
    void commit();
    void rollback();
    template<typename F> auto transaction(F &&work);
    Account readAccount(QSqlQuery &query);
    std::optional<Account> accountWhere(const QString &condition, const QVariant &value);
    void migrate();

    QString m_connection;
    QSqlDatabase m_db;
    bool m_postgres = false;
    ServiceConfig m_config;
};
