/*
 * Reads and changes account rows and the sessions that point at them; the Account values handed
 * out here are built by readAccount from the one SELECT in accountWhere. A request's token is
 * first tested against its idle limit, then resolved to its account by a join. setPrivacy and
 * deleteAccount, which need several dependent statements, run in a transaction, while the other
 * methods call run() directly. Deletion copies the token hashes into ended_sessions, where
 * endedSessionReason later finds them.
 */
#include "ServiceStoreParts.h"

#include "EmailAddress.h"

#include <QSqlQuery>
#include <variant>

// Accounts and their sessions: looking one up, its choices, its active days, ending a session
// and removing an account with everything kept for it.

using ServiceStoreParts::fromTri;
using ServiceStoreParts::tri;

// Columns are read by position, so this must stay in step with the SELECT in accountWhere: the id
// is 0 and the normal form of the address comes last, at 8. The query must already stand on a row.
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

// `condition` goes into the SQL text as a column name, which cannot be a bound value, so pass only
// names fixed in the code. The word token is a special case that selects the join through
// sessions. `value` is bound.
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

// The idle time is measured from the stored last_used_at, which may lag behind real use by up to
// an hour because of the sparing update below. A gap of exactly `idleMs` still passes. With a
// stored time of 09:00, a request at 09:40 writes nothing and one at 10:01 stores 10:01.
std::optional<ServiceStore::Account> ServiceStore::accountForToken(const QString &tokenHash,
                                                                   qint64 nowMs, qint64 idleMs)
{
    QSqlQuery used = run(QStringLiteral("SELECT last_used_at FROM sessions WHERE token_hash = ?"),
                         {tokenHash});
    if (!used.next())
        return std::nullopt;
    const qint64 lastUsed = used.value(0).toLongLong();
    // An unfinished SELECT would keep SQLite's read snapshot open across the writes below.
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

std::optional<ServiceStore::Account> ServiceStore::accountById(qint64 account)
{
    return accountWhere(QStringLiteral("id"), account);
}

// Text that does not normalize gives nothing, without asking the database. The email column holds
// the normal form, so the typed text itself would not do as a key.
std::optional<ServiceStore::Account> ServiceStore::accountByEmail(const QString &email)
{
    const auto normal = EmailAddress::normalize(email);
    if (const auto *found = std::get_if<EmailAddress::Normal>(&normal))
        return accountWhere(QStringLiteral("email"), found->key);
    return std::nullopt;
}

// An absent argument keeps the stored choice, so the row is read, merged and written back. With
// nothing stored, an age answer of true alone ends as false and true, while doNotSell alone leaves
// the age unanswered. An unknown account is left without a write.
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

// The day test and the increment are one statement, so no separate read can go stale between them.
// An earlier day changes neither column.
void ServiceStore::markActive(qint64 account, const QString &day)
{
    // ISO dates order as text; a day another computer already counted counts once.
    run(QStringLiteral("UPDATE accounts SET active_marks = active_marks + 1, last_active_day = ? "
                       "WHERE id = ? AND last_active_day < ?"),
        {day, account, day});
}

// Leaves no entry in ended_sessions, so endedSessionReason gives no reason for a session ended
// this way.
void ServiceStore::revokeSession(const QString &tokenHash)
{
    run(QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"), {tokenHash});
}

void ServiceStore::deleteAccount(qint64 account, qint64 nowMs, qint64 keepMs)
{
    transaction([&] {
        // Codes and code requests are keyed by address, not by account id, so the address must be
        // read before the account row goes.
        QSqlQuery email = run(QStringLiteral("SELECT email FROM accounts WHERE id = ?"), {account});
        const QString key = email.next() ? email.value(0).toString() : QString();
        email.finish();
        run(QStringLiteral("DELETE FROM ended_sessions WHERE ended_at < ?"), {nowMs - keepMs});
        // Must run before the sessions are deleted, as it copies their hashes. A hash already
        // recorded keeps its first entry and time.
        run(QStringLiteral("INSERT INTO ended_sessions (token_hash, reason, ended_at) "
                           "SELECT token_hash, 'account_deleted', CAST(? AS BIGINT) FROM sessions "
                           "WHERE account_id = ? ON CONFLICT (token_hash) DO NOTHING"),
            {nowMs, account});
        run(QStringLiteral("DELETE FROM sessions WHERE account_id = ?"), {account});
        run(QStringLiteral("DELETE FROM sync_documents WHERE account_id = ?"), {account});
        run(QStringLiteral("DELETE FROM samples WHERE account_id = ?"), {account});
        run(QStringLiteral("DELETE FROM email_codes WHERE email = ?"), {key});
        // This also cancels a code still being mailed: confirmCode finds its request gone and
        // stores nothing.
        run(QStringLiteral("DELETE FROM code_requests WHERE email = ?"), {key});
        run(QStringLiteral("DELETE FROM accounts WHERE id = ?"), {account});
    });
}

// Pruning waits for the next deleteAccount, so the age is tested here again. Both tests agree on
// the edge: an entry exactly `keepMs` old is kept and still answers.
std::optional<QString> ServiceStore::endedSessionReason(const QString &tokenHash, qint64 nowMs,
                                                        qint64 keepMs)
{
    QSqlQuery query = run(
        QStringLiteral("SELECT reason FROM ended_sessions WHERE token_hash = ? AND ended_at >= ?"),
        {tokenHash, nowMs - keepMs});
    if (!query.next())
        return std::nullopt;
    return query.value(0).toString();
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
    // Each statement selects a single column, because the loop below reads value(0) whatever the
    // table.
    for (const char *sql :
         {"SELECT token_hash FROM sessions", "SELECT token_hash FROM ended_sessions",
          "SELECT code_hash FROM email_codes", "SELECT salt FROM email_codes"}) {
        QSqlQuery query = run(QString::fromLatin1(sql));
        while (query.next())
            texts.push_back(query.value(0).toString());
    }
    return texts;
}
