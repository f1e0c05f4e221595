#pragma once

// The service's storage behind Qt SQL: SQLite in the data folder (one person, one computer) or
// PostgreSQL (a service shared by many people and computers), one schema for both, brought up
// to date by numbered migrations. Every read-modify-write runs in one transaction; the sync
// write is a compare-and-swap on the version, so concurrent writers never lose an update.
// Tokens and codes are stored only as hashes. One store is used from one thread; the stores of
// one SQLite file in a process take its write lock one at a time among themselves, so that they
// never wait in SQLite's sleeping busy handler for each other. A lost
// PostgreSQL connection is opened again on a later call, with a back-off between attempts;
// meanwhile calls fail with `Unavailable`.

#include "ServiceConfig.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <variant>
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
    // The database cannot be reached just now; a later call tries again.
    struct Unavailable : Failure
    {
        using Failure::Failure;
    };

    struct Account
    {
        qint64 id = 0;
        QString email; // as first given
        QString key; // the address's normal form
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

    enum class CodeCheck { right, wrong, expired, exhausted, none };

    struct CodeLimits
    {
        int freePerEmailPerHour = 5; // codes of one address before its next ones slow down
        int perAddressPerHour = 30; // codes asked from one client address
    };
    struct CodeReservation
    {
        enum class Kind { reserved, slowedDown, tooManyForAddress } kind = Kind::reserved;
        qint64 retryAfterMs = 0; // when not reserved: the wait before the next request counts
        qint64 request = 0; // when reserved: the request to confirm or release
    };
    // The first code of an address in an hour beyond the free ones waits a minute after the last,
    // each further one twice as long, up to this.
    static constexpr qint64 firstCodeWaitMs = 60 * 1000;
    static constexpr qint64 longestCodeWaitMs = 15 * 60 * 1000;

    struct SyncState
    {
        qint64 version = 0;
        QByteArray document; // empty: none written yet
    };
    struct SyncWrite
    {
        bool written = false; // false: a conflict, `state` is what the service holds
        SyncState state; // once written: its version only
    };

    explicit ServiceStore(const ServiceConfig &config);
    ~ServiceStore();
    ServiceStore(const ServiceStore &) = delete;
    ServiceStore &operator=(const ServiceStore &) = delete;

    // Opens the database and applies the missing migrations; an error text on failure.
    QString open();
    bool postgres() const { return m_postgres; }
    int schemaVersion();
    // Records the fingerprint of the code key on first use; an error text when the database
    // already holds another one (services sharing it must share the key: `otherKey` is set) or
    // cannot be read.
    QString checkCodeKey(const QString &fingerprint, bool *otherKey = nullptr);
    // Whether the database holds the fingerprint of a code key already; an error text when it
    // cannot be read.
    std::variant<bool, QString> hasCodeKey();
    static int latestSchemaVersion();

    // Counts a code request against the limits of the address (`key`, its normal form) and of
    // the client address over the last hour, in one transaction that services sharing the
    // database take one at a time. A reserved request counts until it is released.
    CodeReservation reserveCode(const QString &key, const QString &address, qint64 nowMs,
                                const CodeLimits &limits);
    // The code of a reserved request was mailed: its hash is stored with fresh tries. The code
    // the address had before stays good until it expires, so a flood of requests never takes
    // the owner's code away.
    void confirmCode(qint64 request, const QString &key, const QString &salt,
                     const QString &codeHash, qint64 expiresAtMs);
    // The code was not mailed: the request no longer counts.
    void releaseCode(qint64 request);
    // Checks the offered code against the address's pending codes: `hash(salt)` is the offered
    // code's hash under a pending code's salt (the caller binds the code and the service's key),
    // compared in constant time with the stored hash. A right one is used up and signs in (the
    // account made when new, the old session revoked, a new session stored under
    // `newTokenHash`), all in one transaction. A wrong one uses up a try; the last try, or
    // expired codes, remove them.
    CodeCheck finishCode(const QString &key, const QString &shownEmail,
                         const std::function<QString(const QString &salt)> &hash, qint64 nowMs,
                         int tries, const std::optional<QString> &oldTokenHash,
                         const QString &newTokenHash, SignedIn &signedIn);

    // The account of a session used within `idleMs`; a session unused longer ends here.
    std::optional<Account> accountForToken(const QString &tokenHash, qint64 nowMs, qint64 idleMs);
    std::optional<Account> accountById(qint64 account);
    // By the typed address (its normal form).
    std::optional<Account> accountByEmail(const QString &email);
    // Empty when the database answers; else why not.
    QString check();
    // Seconds until the next attempt to reach a lost database (at least 1).
    int retryAfterSeconds() const;
    void setPrivacy(qint64 account, std::optional<bool> doNotSell,
                    std::optional<bool> eighteenOrOlder);
    void setTips(qint64 account, bool tips);
    // Counts an active day: a day later than the last one counted.
    void markActive(qint64 account, const QString &day);
    void revokeSession(const QString &tokenHash);
    // Removes the account and everything kept for it: sessions, sync document, samples, codes.
    // The hashes of its sessions' tokens are kept for `keepMs` (and nothing else of it), so that
    // its other machines learn that the account was deleted; older ones go now.
    void deleteAccount(qint64 account, qint64 nowMs, qint64 keepMs);
    // Why a session that is no longer valid ended, when the service knows: "account_deleted"
    // within `keepMs` of the deletion; nothing otherwise.
    std::optional<QString> endedSessionReason(const QString &tokenHash, qint64 nowMs,
                                              qint64 keepMs);

    SyncState readSync(qint64 account);
    // Writes `document` when the stored version is `expectedVersion` (then version + 1).
    SyncWrite writeSync(qint64 account, qint64 expectedVersion, QByteArrayView document);

    // Stores the samples when the account's choices allow it (an adult who said so), keeping at
    // most `cap` per account (the oldest go); gives how many were stored.
    int addSamples(qint64 account, const std::vector<QByteArray> &samples, qint64 nowMs, int cap);
    qint64 sampleCount(qint64 account);
    qint64 sessionCount(qint64 account);
    // Everything stored for tests that look for leaked secrets.
    std::vector<QString> allTexts();

private:
    QSqlQuery run(const QString &sql, const QVariantList &values = {});
    [[noreturn]] void failed(const QString &what, const QString &error);
    void ensureOpen();
    // At start: tries a PostgreSQL server that is not up for a while; why it stayed out of reach.
    QString waitForPostgres();
    bool alive();
    void connectionLost();
    void prepareSession();
    void migrateAddresses();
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
    // SQLite: the writers of this file in this process, and this store's turn while it writes.
    std::shared_ptr<std::mutex> m_writers;
    std::unique_lock<std::mutex> m_writing;
    int m_transactionDepth = 0;
    bool m_down = false; // the connection was lost; `m_nextAttemptMs` tries again
    qint64 m_nextAttemptMs = 0;
    qint64 m_backoffMs = 0;
};
