/*
 * Takes a sign-in code from request to session. reserveCode counts the request against both limits
 * and gives its id; once the mail has gone out the caller passes that id to confirmCode, or to
 * releaseCode when it has not. confirmCode keeps one email_codes row per address, holding the
 * newest code and the one before it with a shared count of tries. finishCode checks an offered
 * code against both and, when one matches, uses up the row and opens the session. On PostgreSQL an
 * advisory lock orders reservations and confirmations, and a row lock orders confirmations and
 * checks.
 */
#include "ServiceStoreParts.h"

#include "ServiceSecrets.h"

#include <QSqlQuery>

// Sign-in codes: the limits on asking for them, storing their hashes, and checking one.

ServiceStore::CodeReservation ServiceStore::reserveCode(const QString &key, const QString &address,
                                                        qint64 nowMs, const CodeLimits &limits)
{
    return transaction([&] {
        // Services sharing the database count one request at a time, so none slips past a
        // limit between another's count and its insert.
        if (m_postgres)
            run(QStringLiteral("SELECT pg_advisory_xact_lock(72017202)"));
        const qint64 hourAgo = nowMs - 3600 * 1000;
        // Drops old requests of all addresses first, which is why the two counts below need no
        // time condition: whatever is left is less than an hour old.
        run(QStringLiteral("DELETE FROM code_requests WHERE at <= ?"), {hourAgo});
        CodeReservation reservation;
        QSqlQuery byAddress
            = run(QStringLiteral("SELECT COUNT(*), MIN(at) FROM code_requests WHERE address = ?"),
                  {address});
        byAddress.next();
        const qint64 addressCount = byAddress.value(0).toLongLong();
        const qint64 addressOldest = byAddress.value(1).toLongLong();
        byAddress.finish();
        // The client address is tested first, so its answer wins when both limits are reached. The
        // wait lasts until the oldest request leaves the hour: if that one is 50 minutes old, 10
        // minutes remain. A refused request is not inserted, so asking again does not lengthen
        // either wait.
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
            // With 5 free codes, the counts 5, 6, 7 and 8 give waits of 1, 2, 4 and 8 minutes; 9
            // would give 16 and is cut to 15. Capping the shift at 10 keeps a large count from
            // overflowing it before the cut applies.
            const qint64 beyond = std::min<qint64>(emailCount - limits.freePerEmailPerHour, 10);
            const qint64 wait = std::min(firstCodeWaitMs << beyond, longestCodeWaitMs);
            if (nowMs < emailLatest + wait) {
                reservation.kind = CodeReservation::Kind::slowedDown;
                reservation.retryAfterMs = emailLatest + wait - nowMs;
                return reservation;
            }
        }
        // The new row is what later requests count, and its id is the caller's handle for
        // confirming or releasing it.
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
        // The row is also gone when a later reserveCode dropped it for being an hour old.
        const bool stillCounted = counted.next() && counted.value(0).toLongLong() > 0;
        counted.finish();
        if (!stillCounted)
            return;
        // finishCode does not take the advisory lock, so on PostgreSQL the row lock is what keeps
        // a check from running between this read and the update.
        QString select = QStringLiteral("SELECT code_hash, salt, expires_at FROM email_codes "
                                        "WHERE email = ?");
        if (m_postgres)
            select += QStringLiteral(" FOR UPDATE");
        QSqlQuery current = run(select, {key});
        // The current code moves to the previous columns and the one that stood there is lost:
        // after codes A, B and C the row holds C and B. Setting tries to 0 gives fresh tries to
        // both codes, as they share the count.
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

// Gives the request back to both limits at once, since one row counts for the address and for the
// client. An id already gone changes nothing.
void ServiceStore::releaseCode(qint64 request)
{
    run(QStringLiteral("DELETE FROM code_requests WHERE id = ?"), {request});
}

// `signedIn` is filled only on the way to CodeCheck::right and before the commit, so read it only
// after that result has been returned. The other results are returned rather than thrown because
// their changes must be committed too: a rollback would give a wrong try back.
ServiceStore::CodeCheck
ServiceStore::finishCode(const QString &key, const QString &shownEmail,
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
        // The newest code comes first, then the one it replaced.
        const Pending pending[] = {
            {stored.value(0).toString(), stored.value(1).toString(), stored.value(2).toLongLong()},
            {stored.value(3).toString(), stored.value(4).toString(), stored.value(5).toLongLong()},
        };
        const int used = stored.value(6).toInt();
        stored.finish();
        // A slot without a hash holds no code, and a code is already expired at the very
        // millisecond of expiresAt. One live code is enough to keep the row.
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
        // `right` stands last so that a match on the first code does not skip the comparison with
        // the second. The offered code costs one try, though it is compared with up to two.
        for (const Pending &p : pending)
            right = (live(p) && ServiceSecrets::sameSecret(hash(p.salt), p.hash)) || right;
        if (!right) {
            // With 5 tries, the first four wrong codes answer wrong and the fifth removes the row
            // and answers exhausted; a sixth finds no row and gets none.
            if (used + 1 >= tries) {
                run(QStringLiteral("DELETE FROM email_codes WHERE email = ?"), {key});
                return CodeCheck::exhausted;
            }
            run(QStringLiteral("UPDATE email_codes SET tries = tries + 1 WHERE email = ?"), {key});
            return CodeCheck::wrong;
        }
        // Removes both codes, so the one not used cannot sign in later.
        run(QStringLiteral("DELETE FROM email_codes WHERE email = ?"), {key});

        QSqlQuery inserted = run(
            QStringLiteral("INSERT INTO accounts (email, shown_email, created_at) VALUES (?, ?, ?) "
                           "ON CONFLICT (email) DO NOTHING RETURNING id"),
            {key, shownEmail, nowMs});
        // RETURNING gives a row only when the insert took place, so an existing account yields
        // none and keeps its first shown_email.
        signedIn.created = inserted.next();
        if (signedIn.created) {
            const qint64 id = inserted.value(0).toLongLong();
            inserted.finish();
            // Made in the same transaction, so a new account and its sync row at version 0 appear
            // together.
            run(QStringLiteral("INSERT INTO sync_documents (account_id, version, document) "
                               "VALUES (?, 0, '')"),
                {id});
        }
        inserted.finish();
        // Looked up by address because the insert gives no id for an existing account.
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
