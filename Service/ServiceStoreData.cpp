/*
 * Keeps one versioned document and a bounded set of samples for each account, on SQLite or
 * PostgreSQL. Both writers work inside transaction(), which commits when the work returns and
 * rolls back when it throws, so their steps land together. writeSync calls readSync within its
 * transaction to hand a refused writer the stored state.
 */
#include "ServiceStoreParts.h"

#include <QSqlQuery>

// What an account sends to be kept: its sync document (written by compare-and-swap on its
// version) and its samples.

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
        // account_id is the primary key, so at most one row changes. The count is read before
        // finish(), as an inactive query reports -1.
        const bool written = update.numRowsAffected() == 1;
        update.finish();
        SyncWrite result;
        result.written = written;
        // With 7 expected and 7 stored, the row moves to 8 and 8 is returned without the document;
        // with 9 stored, nothing changes and version 9 comes back with its document.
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
        // Only a stored 1 allows samples: -1 (no choice made), 0 and a missing account all refuse
        // them.
        const bool allowed = choice.next() && choice.value(0).toInt() == 1;
        choice.finish();
        if (!allowed || cap <= 0)
            return 0;
        for (const QByteArray &sample : samples)
            run(QStringLiteral("INSERT INTO samples (account_id, body, received_at) "
                               "VALUES (?, ?, ?)"),
                {account, QString::fromUtf8(sample), nowMs});
        // Ids grow with each insert, so the highest are the newest: with a cap of 3, rows 1 and 2
        // kept and 3 and 4 added, row 1 goes.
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
