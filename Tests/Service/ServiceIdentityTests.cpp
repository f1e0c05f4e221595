// One account per e-mail address: case, NFC and NFD spellings and an internationalised domain
// against its punycode are one; letters the mail system keeps apart (final and medial sigma)
// stay two addresses; look-alikes that would fold into another person's address are refused;
// stored addresses move to the normal form without losing an account.

#include "EmailAddress.h"
#include "ServiceSecrets.h"
#include "ServiceTesting.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>

using namespace ServiceTesting;

namespace {

// normalize() yields either a Normal or a QString with the reason for a refusal. For the second,
// get_if returns a null pointer, so a refused address comes out here as an empty key and the
// tables below can compare plain strings.
QString key(const QString &typed)
{
    const auto normal = EmailAddress::normalize(typed);
    const auto *found = std::get_if<EmailAddress::Normal>(&normal);
    return found ? found->key : QString();
}

QByteArray startBody(const QString &email)
{
    return QByteArray::fromStdString(Json {{"email", email.toStdString()}}.dump());
}

} // namespace

TEST(ServiceIdentity, EquivalentSpellingsShareOneNormalForm)
{
    struct Row
    {
        QString typed;
        QString key;
    };
    // Several rules meet in these rows. The local part is lower-cased and composed, so "A" with
    // U+030A becomes U+00E5. The domain goes to its ASCII form, whether typed in Unicode or
    // already in punycode. Lower-casing is not full case folding, which would turn the sharp s
    // into "ss". Sigma depends on its place: of the two capitals in the last row, the first
    // becomes U+03C3 and the one that ends the word U+03C2.
    const std::vector<Row> rows = {
        {QStringLiteral("Kate@Example.com"), QStringLiteral("kate@example.com")},
        {QStringLiteral("  kate@example.com "), QStringLiteral("kate@example.com")},
        {QStringLiteral("jos\u00e9@example.com"), QStringLiteral("jos\u00e9@example.com")},
        {QStringLiteral("jose\u0301@example.com"), QStringLiteral("jos\u00e9@example.com")},
        {QStringLiteral("JOSE\u0301@example.com"), QStringLiteral("jos\u00e9@example.com")},
        {QStringLiteral("\u00c5sa@example.com"), QStringLiteral("\u00e5sa@example.com")},
        {QStringLiteral("A\u030asa@example.com"), QStringLiteral("\u00e5sa@example.com")},
        {QStringLiteral("someone@b\u00fccher.de"), QStringLiteral("someone@xn--bcher-kva.de")},
        {QStringLiteral("someone@B\u00dcCHER.DE"), QStringLiteral("someone@xn--bcher-kva.de")},
        {QStringLiteral("someone@xn--bcher-kva.de"), QStringLiteral("someone@xn--bcher-kva.de")},
        {QStringLiteral("\u03a3\u039f\u03a6\u0399\u0391@example.com"),
         QStringLiteral("\u03c3\u03bf\u03c6\u03b9\u03b1@example.com")},
        // The capital sharp s folds to the small one; the small one stays apart from "ss".
        {QStringLiteral("STRA\u1e9eE@example.com"), QStringLiteral("stra\u00dfe@example.com")},
        {QStringLiteral("stra\u00dfe@example.com"), QStringLiteral("stra\u00dfe@example.com")},
        {QStringLiteral("STRASSE@example.com"), QStringLiteral("strasse@example.com")},
        // Final and medial sigma are two letters; a final capital sigma is the final one.
        {QStringLiteral("\u03b1\u03c2@example.gr"), QStringLiteral("\u03b1\u03c2@example.gr")},
        {QStringLiteral("\u03b1\u03c3@example.gr"), QStringLiteral("\u03b1\u03c3@example.gr")},
        {QStringLiteral("\u0391\u03a3@example.gr"), QStringLiteral("\u03b1\u03c2@example.gr")},
        {QStringLiteral("\u03a3\u0391\u03a3@example.gr"),
         QStringLiteral("\u03c3\u03b1\u03c2@example.gr")},
    };
    for (const Row &row : rows)
        EXPECT_EQ(key(row.typed), row.key) << row.typed.toStdString();
}

TEST(ServiceIdentity, LookAlikesAndInvisibleCharactersAreRefused)
{
    for (const QString &typed : {
             QStringLiteral("\u212aate@example.com"), // Kelvin sign
             QStringLiteral("\u212bsa@example.com"), // Angstrom sign
             QStringLiteral("\uff4bate@example.com"), // full-width k
             QStringLiteral("\ufb01le@example.com"), // the fi ligature
             QStringLiteral("\u017fam@example.com"), // long s
             QStringLiteral("ka\u200bte@example.com"), // zero-width space
             QStringLiteral("ka\u00adte@example.com"), // soft hyphen
             QStringLiteral("kate\u2126@example.com"), // Ohm sign
             QStringLiteral("kate@exa_mple.com"),
             QStringLiteral("kate@-example.com"),
         }) {
        EXPECT_TRUE(key(typed).isEmpty()) << typed.toStdString();
        // An empty key alone could also come from an accepted address whose key is empty. Looking
        // at the variant shows that a reason was returned.
        EXPECT_TRUE(std::holds_alternative<QString>(EmailAddress::normalize(typed)));
    }
    // The reason names the look-alike for the person who typed it.
    EXPECT_TRUE(std::get<QString>(EmailAddress::normalize(QStringLiteral("\u212aate@example.com")))
                    .contains(QStringLiteral("Kelvin")));
}

TEST(ServiceIdentity, ALookAlikeNeverReachesAnotherPersonsAccount)
{
    // Created first because the config needs its port. Being declared before the service, it is
    // also destroyed after it and so outlives the service that mails to it.
    SmtpSink sink;
    ServiceConfig config = testConfig({});
    config.smtpURL = QStringLiteral("smtp://127.0.0.1:%1").arg(sink.port());
    config.smtpStartTLS = false;
    LocalService service(config);
    ASSERT_TRUE(service.started());
    for (const QString &lookAlike :
         {QStringLiteral("\u212aate@example.com"), QStringLiteral("\u212bsa@example.com")}) {
        const Answer answer = service.call("POST", QStringLiteral("v1/auth/email/start"),
                                           std::nullopt, startBody(lookAlike));
        EXPECT_EQ(answer.status, 400);
        EXPECT_TRUE(answer.refusal("invalid_email")) << answer.body.toStdString();
    }
    // Had either sign been folded to its ordinary letter, a code for another person's address
    // would lie here, asked for by someone who does not own it.
    EXPECT_TRUE(sink.mails.empty());
    // An equivalent spelling is mailed at the address as typed, its domain in ASCII.
    const Answer mailed = service.call("POST", QStringLiteral("v1/auth/email/start"), std::nullopt,
                                       startBody(QStringLiteral("Kate@B\u00fccher.de")));
    EXPECT_EQ(mailed.status, 200) << mailed.body.toStdString();
    ASSERT_EQ(sink.mails.size(), 1u);
    // The mailbox is not the key: "Kate" keeps its capital, because how a local part treats case
    // is up to the receiving server, while the key of the same address is kate@xn--bcher-kva.de.
    // Only the domain is rewritten for the envelope.
    EXPECT_EQ(sink.mails.front().to, std::vector<QByteArray> {"<Kate@xn--bcher-kva.de>"});
}

TEST(ServiceIdentity, EquivalentSpellingsSignInToOneAccount)
{
    LocalService service;
    ASSERT_TRUE(service.started());
    // The first spelling in each row creates the account. The inner loop then goes through the
    // whole row, that one included, and each spelling must find the account already there.
    const std::vector<std::vector<QString>> people = {
        {QStringLiteral("jos\u00e9@example.com"), QStringLiteral("jose\u0301@example.com"),
         QStringLiteral("JOS\u00c9@EXAMPLE.COM")},
        {QStringLiteral("someone@b\u00fccher.de"), QStringLiteral("someone@xn--bcher-kva.de")},
    };
    for (const auto &spellings : people) {
        const QString first = service.signIn(spellings.front());
        ASSERT_FALSE(first.isEmpty());
        for (const QString &spelling : spellings) {
            const QString code = service.askCode(spelling);
            const Answer answer = service.call(
                "POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                QByteArray::fromStdString(
                    Json {{"email", spelling.toStdString()}, {"code", code.toStdString()}}.dump()));
            ASSERT_EQ(answer.status, 200) << spelling.toStdString();
            EXPECT_EQ(answer.json()["created"], false) << spelling.toStdString();
            // The account keeps the address as it was first given.
            EXPECT_EQ(answer.json()["email"], spellings.front().toStdString());
        }
    }
}

// Writes a database file as the first schema left it, then starts the service on it, which brings
// the file up to date. The ids follow from the order of insertion, 1 to 4, and the checks at the
// end rely on them.
TEST(ServiceIdentity, StoredAddressesMoveToTheNormalFormAndKeepWorking)
{
    QTemporaryDir folder;
    const QString token = QStringLiteral("pst_kept-session");
    {
        // A database of the first schema, whose addresses were only lower-cased.
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("first-schema"));
        // This has to be the name the service opens in its folder. Under another name the service
        // would begin with a database of its own and find none of these accounts.
        db.setDatabaseName(folder.filePath(QStringLiteral("parlo-service.db")));
        ASSERT_TRUE(db.open());
        // The enclosing block ends the life of the query and of the connection object before
        // removeDatabase() is called. Qt warns about a connection that is still in use when it is
        // removed.
        QSqlQuery query(db);
        // Each statement gets its own exec(), as Qt's SQLite driver refuses several in one call.
        // The row (1, 0) in schema_migrations records step 1 as done, so the service has only the
        // later steps to run when it starts.
        for (const char *sql : {
                 "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at BIGINT "
                 "NOT NULL)",
                 "INSERT INTO schema_migrations VALUES (1, 0)",
                 "CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT "
                 "NULL UNIQUE, shown_email TEXT NOT NULL, name TEXT NOT NULL DEFAULT '', tips "
                 "INTEGER NOT NULL DEFAULT 0, do_not_sell INTEGER NOT NULL DEFAULT -1, "
                 "eighteen_or_older INTEGER NOT NULL DEFAULT -1, active_marks BIGINT NOT NULL "
                 "DEFAULT 0, last_active_day TEXT NOT NULL DEFAULT '', created_at BIGINT NOT "
                 "NULL)",
                 "CREATE TABLE sessions (token_hash TEXT PRIMARY KEY, account_id BIGINT NOT NULL "
                 "REFERENCES accounts(id) ON DELETE CASCADE, created_at BIGINT NOT NULL)",
                 "CREATE INDEX sessions_account ON sessions(account_id)",
                 "CREATE TABLE email_codes (email TEXT PRIMARY KEY, code_hash TEXT NOT NULL, "
                 "salt TEXT NOT NULL, expires_at BIGINT NOT NULL, tries INTEGER NOT NULL)",
                 "CREATE TABLE code_requests (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT "
                 "NOT NULL, address TEXT NOT NULL, at BIGINT NOT NULL)",
                 "CREATE INDEX code_requests_at ON code_requests(at)",
                 "CREATE TABLE sync_documents (account_id BIGINT PRIMARY KEY REFERENCES "
                 "accounts(id) ON DELETE CASCADE, version BIGINT NOT NULL, document TEXT NOT "
                 "NULL)",
                 "CREATE TABLE samples (id INTEGER PRIMARY KEY AUTOINCREMENT, account_id BIGINT "
                 "NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, body TEXT NOT NULL, "
                 "received_at BIGINT NOT NULL)",
             })
            ASSERT_TRUE(query.exec(QString::fromLatin1(sql))) << sql;
        // Each pair is the key and the address as shown. The first two look the same but differ in
        // bytes, a composed U+00E9 against "e" with U+0301, so the UNIQUE column takes both. Their
        // normal form is one and the same, and only one row can hold it: the first has it already,
        // so the second must keep its old key.
        const std::vector<std::pair<QString, QString>> accounts = {
            {QStringLiteral("jos\u00e9@example.com"), QStringLiteral("jos\u00e9@example.com")},
            {QStringLiteral("jose\u0301@example.com"), QStringLiteral("jose\u0301@example.com")},
            {QStringLiteral("someone@b\u00fccher.de"), QStringLiteral("someone@B\u00fccher.de")},
            {QStringLiteral("mixed.case@example.com"), QStringLiteral("Mixed.Case@Example.com")},
        };
        for (const auto &[stored, shown] : accounts) {
            // created_at is 0 for all of them, so only the id tells which account is the oldest.
            query.prepare(QStringLiteral("INSERT INTO accounts (email, shown_email, created_at) "
                                         "VALUES (?, ?, 0)"));
            query.addBindValue(stored);
            query.addBindValue(shown);
            ASSERT_TRUE(query.exec());
        }
        // A session of the second spelling's account, which the migration cannot move.
        query.prepare(QStringLiteral("INSERT INTO sessions VALUES (?, 2, 0)"));
        // The table holds a hash and not the token, so the test makes up a token and stores the
        // hash that the service will look for.
        query.addBindValue(ServiceSecrets::tokenHash(token));
        ASSERT_TRUE(query.exec());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("first-schema"));

    LocalService service(testConfig(folder.path()));
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    EXPECT_EQ(service.store().schemaVersion(), ServiceStore::latestSchemaVersion());
    // Either spelling reaches the oldest account that holds the form.
    EXPECT_EQ(service.store().accountByEmail(QStringLiteral("jose\u0301@example.com"))->id, 1);
    EXPECT_EQ(service.store().accountByEmail(QStringLiteral("jos\u00e9@example.com"))->id, 1);
    EXPECT_EQ(service.store().accountByEmail(QStringLiteral("someone@xn--bcher-kva.de"))->id, 3);
    EXPECT_EQ(service.store().accountByEmail(QStringLiteral("MIXED.case@example.com"))->id, 4);
    // The account that kept its old key keeps its session.
    const Answer me = service.call("GET", QStringLiteral("v1/me"), token);
    EXPECT_EQ(me.status, 200);
    // The comparison is byte for byte: the "e" with U+0301 shows that the session still belongs to
    // account 2, since account 1 would answer with the composed letter.
    EXPECT_EQ(me.json()["email"], "jose\u0301@example.com");
    // Signing in by code after the move finds the account, not a new one.
    const QString code = service.askCode(QStringLiteral("someone@xn--bcher-kva.de"));
    const Answer signedIn = service.call(
        "POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
        QByteArray::fromStdString(
            Json {{"email", "someone@xn--bcher-kva.de"}, {"code", code.toStdString()}}.dump()));
    // Row 3 was stored under the Unicode domain. Had it not been moved, the punycode key would
    // match nothing and this sign-in would create a fifth account.
    EXPECT_EQ(signedIn.json()["created"], false);
    EXPECT_EQ(signedIn.json()["email"], "someone@B\u00fccher.de");
}

// Signs in with both spellings on one service. If the two sigmas were folded together, the second
// sign-in would find the first account and report created as false.
TEST(ServiceIdentity, FinalAndMedialSigmaAreTwoPeople)
{
    LocalService service;
    ASSERT_TRUE(service.started());
    const QString finalSigma = QStringLiteral("\u03b1\u03c2@example.gr");
    const QString medialSigma = QStringLiteral("\u03b1\u03c3@example.gr");
    std::vector<qint64> ids;
    for (const QString &email : {finalSigma, medialSigma}) {
        SCOPED_TRACE(email.toStdString());
        // The code goes to the address typed.
        const auto normal = EmailAddress::normalize(email);
        // Asserted first because std::get throws when the variant holds the refusal instead.
        ASSERT_TRUE(std::holds_alternative<EmailAddress::Normal>(normal));
        EXPECT_EQ(std::get<EmailAddress::Normal>(normal).mailbox, email);
        const QString code = service.askCode(email);
        const Answer answer = service.call(
            "POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
            QByteArray::fromStdString(
                Json {{"email", email.toStdString()}, {"code", code.toStdString()}}.dump()));
        ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
        // Each makes an account of its own.
        EXPECT_EQ(answer.json()["created"], true);
        EXPECT_EQ(answer.json()["email"], email.toStdString());
        const auto account = service.store().accountByEmail(email);
        ASSERT_TRUE(account);
        ids.push_back(account->id);
    }
    // Both entries exist by now, as a failed ASSERT in the loop leaves the test before this line.
    EXPECT_NE(ids[0], ids[1]);
}

// Makes an account with the current service, sets its key back to the folded form by hand, and
// starts a second service on the same folder to see the key restored.
TEST(ServiceIdentity, AnAddressStoredFoldedFindsItsAccountAfterTheMove)
{
    QTemporaryDir folder;
    const QString finalSigma = QStringLiteral("\u03b1\u03c2@example.gr");
    QString token;
    {
        // The block ends the first service before the file is edited and opened again. The folder
        // is declared outside and lasts through both.
        LocalService first(testConfig(folder.path()));
        ASSERT_TRUE(first.started());
        token = first.signIn(finalSigma);
        ASSERT_FALSE(token.isEmpty());
    }
    {
        // As the schema before stored it: the final sigma folded to the medial one.
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("folded"));
        db.setDatabaseName(folder.filePath(QStringLiteral("parlo-service.db")));
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        // Without its row, step 3 counts as not yet done and runs again at the next start. The
        // tables themselves stay as the first service made them.
        ASSERT_TRUE(query.exec(QStringLiteral("DELETE FROM schema_migrations WHERE version = 3")));
        // No WHERE is needed, since the sign-in above made the only account. Only the key is
        // overwritten; the address as first given is kept apart from it and still has the final
        // sigma.
        query.prepare(QStringLiteral("UPDATE accounts SET email = ?"));
        query.addBindValue(QStringLiteral("\u03b1\u03c3@example.gr"));
        ASSERT_TRUE(query.exec());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("folded"));

    LocalService service(testConfig(folder.path()));
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    EXPECT_EQ(service.store().schemaVersion(), ServiceStore::latestSchemaVersion());
    // The address as first given finds its account and its session still works ...
    const auto account = service.store().accountByEmail(finalSigma);
    ASSERT_TRUE(account);
    // The token dates from the first service, so this shows that the session outlived both the
    // edit and the move, and that the shown address was left alone.
    EXPECT_EQ(service.call("GET", QStringLiteral("v1/me"), token).json()["email"],
              finalSigma.toStdString());
    const QString code = service.askCode(finalSigma);
    const Answer again = service.call(
        "POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
        QByteArray::fromStdString(
            Json {{"email", finalSigma.toStdString()}, {"code", code.toStdString()}}.dump()));
    EXPECT_EQ(again.json()["created"], false) << again.body.toStdString();
    // ... and the medial sigma is another person's.
    EXPECT_FALSE(service.store().accountByEmail(QStringLiteral("\u03b1\u03c3@example.gr")));
}
