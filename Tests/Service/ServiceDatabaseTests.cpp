// A lost PostgreSQL connection: the service answers 503 with a retry hint while it cannot reach
// its database, opens the connection again by itself, and its health check tells the database
// and the model apart. Services starting together on one empty database all start. An account
// whose write waits on the database holds no other account, and its next request follows it.

#include "ServiceTesting.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QUuid>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

using namespace ServiceTesting;

namespace {

// A connection to the cluster's administrative database beside the service's own, or to the
// service's database itself (as another program sharing it).
class Admin
{
public:
    enum class On { administration, serviceDatabase };
    explicit Admin(const QString &database, On on = On::administration)
        : m_name(QStringLiteral("admin-") + QUuid::createUuid().toString(QUuid::Id128))
    {
        const QUrl url(database);
        m_database = url.path().mid(1);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        db.setHostName(url.host());
        db.setPort(url.port(5432));
        db.setUserName(url.userName());
        db.setDatabaseName(on == On::administration ? QStringLiteral("postgres") : m_database);
        m_open = db.open();
    }
    ~Admin()
    {
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool open() const { return m_open; }
    QString exec(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        return query.exec(sql.arg(m_database)) ? QString() : query.lastError().text();
    }
    // The first value of a query's first row (empty on failure).
    QString value(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        return query.exec(sql) && query.next() ? query.value(0).toString() : QString();
    }

private:
    QString m_name;
    QString m_database;
    bool m_open = false;
};

} // namespace

TEST(ServiceDatabase, ALostConnectionIsOpenedAgain)
{
    PARLO_FRESH_POSTGRES(database);
    ServiceConfig config = testConfig({});
    config.database = database;
    LocalService service(config);
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    const QString token = service.signIn(QStringLiteral("lost@example.com"));
    ASSERT_FALSE(token.isEmpty());
    Admin admin(database);
    ASSERT_TRUE(admin.open());

    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(admin.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM "
                                            "pg_stat_activity WHERE datname = '%1'")),
                  QString());
        // Answers meanwhile are 503 with a retry hint, never a failure; then the account is back.
        std::vector<int> statuses;
        ASSERT_TRUE(waitUntil(
            [&] {
                const Answer answer = service.call("GET", QStringLiteral("v1/me"), token);
                statuses.push_back(answer.status);
                if (answer.status == 503) {
                    EXPECT_TRUE(answer.refusal("storage_unavailable")) << answer.body.toStdString();
                    EXPECT_FALSE(answer.retryAfter.isEmpty());
                }
                return answer.status == 200;
            },
            10000))
            << round;
        // Each of the store's connections finds its loss on its own next call, which is
        // answered 503 like the first; none stays lost.
        EXPECT_TRUE(waitUntil(
            [&] {
                const Answer answer = service.call("GET", QStringLiteral("v1/me"), token);
                statuses.push_back(answer.status);
                return answer.status == 200 && answer.json()["email"] == "lost@example.com";
            },
            10000));
        for (const int status : statuses)
            EXPECT_TRUE(status == 200 || status == 503) << status;
    }
}

TEST(ServiceDatabase, HealthTellsTheDatabaseAndTheModelApart)
{
    {
        LocalService sqlite;
        ASSERT_TRUE(sqlite.started());
        const Answer health = sqlite.call("GET", QStringLiteral("v1/health"));
        EXPECT_EQ(health.status, 503);
        EXPECT_TRUE(health.refusal("no_model"));
        EXPECT_EQ(health.json()["database"], "ok");
        EXPECT_EQ(health.json()["model"], "none");
        EXPECT_EQ(health.json()["ok"], false);
    }
    PARLO_FRESH_POSTGRES(database);
    ServiceConfig config = testConfig({});
    config.database = database;
    LocalService service(config);
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    Admin admin(database);
    ASSERT_TRUE(admin.open());

    // The database goes away: health and requests say so, with a retry hint.
    ASSERT_EQ(admin.exec(QStringLiteral("DROP DATABASE %1 WITH (FORCE)")), QString());
    ASSERT_TRUE(waitUntil([&] {
        return service.call("GET", QStringLiteral("v1/health")).json()["database"] == "unavailable";
    }));
    const Answer down = service.call("GET", QStringLiteral("v1/health"));
    EXPECT_EQ(down.status, 503);
    EXPECT_TRUE(down.refusal("storage_unavailable")) << down.body.toStdString();
    EXPECT_EQ(down.json()["model"], "none");
    EXPECT_FALSE(down.retryAfter.isEmpty());
    const Answer request = service.call("POST", QStringLiteral("v1/auth/email/start"), std::nullopt,
                                        R"({"email":"down@example.com"})");
    EXPECT_EQ(request.status, 503);
    EXPECT_TRUE(request.refusal("storage_unavailable"));

    // It comes back: the service finds it again by itself.
    ASSERT_EQ(admin.exec(QStringLiteral("CREATE DATABASE %1")), QString());
    EXPECT_TRUE(waitUntil([&] {
        return service.call("GET", QStringLiteral("v1/health")).json()["database"] == "ok";
    }));
}

TEST(ServiceDatabase, ServicesStartingTogetherOnOneEmptyDatabaseAllStart)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        PARLO_FRESH_POSTGRES(database);
        ServiceConfig config = testConfig({});
        config.database = database;
        // Three services open their stores at one moment, each on a thread and a connection of
        // its own, and all migrate the empty database.
        constexpr int services = 3;
        std::latch ready(services);
        std::vector<QString> errors(services);
        std::vector<int> versions(services, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < services; ++i)
            threads.emplace_back([&, i] {
                ServiceStore store(config);
                ready.arrive_and_wait();
                errors[i] = store.open();
                if (errors[i].isEmpty())
                    versions[i] = store.schemaVersion();
            });
        for (std::thread &thread : threads)
            thread.join();
        for (int i = 0; i < services; ++i) {
            EXPECT_EQ(errors[i], QString()) << i;
            EXPECT_EQ(versions[i], ServiceStore::latestSchemaVersion()) << i;
        }
    }
}

TEST(ServiceDatabase, APostgresServerThatIsNotUpAtStartIsTriedForAWhileAndNamed)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        GTEST_SKIP() << "the PostgreSQL driver of Qt SQL is missing";
    // A port of loopback that nothing listens on: taken, then let go.
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    QTemporaryDir folder;
    ServiceConfig config = testConfig(folder.path());
    config.database = QStringLiteral("postgresql://parlo@127.0.0.1:%1/parlo").arg(port);
    config.databaseStartSeconds = 2;
    ParloService service(config);
    QElapsedTimer timer;
    timer.start();
    const QString problem = service.start();
    EXPECT_GE(timer.elapsed(), 2000) << "it was not tried again";
    EXPECT_TRUE(problem.startsWith(
        QStringLiteral("cannot reach the PostgreSQL server at 127.0.0.1:%1 (tried for 2 s): ")
            .arg(port)))
        << problem.toStdString();
    EXPECT_TRUE(problem.contains(QLatin1String("refused"))) << problem.toStdString();
    EXPECT_FALSE(problem.contains(QLatin1Char('\n')));
}

TEST(ServiceDatabase, AnAccountWhoseWriteWaitsOnTheDatabaseHoldsNoOtherAccount)
{
    PARLO_FRESH_POSTGRES(database);
    ServiceConfig config = testConfig({});
    config.database = database;
    LocalService service(config);
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    const QString held = service.signIn(QStringLiteral("held@example.com"));
    const QString other = service.signIn(QStringLiteral("other@example.com"));
    ASSERT_FALSE(held.isEmpty());
    ASSERT_FALSE(other.isEmpty());
    const auto heldAccount = service.store().accountByEmail(QStringLiteral("held@example.com"));
    ASSERT_TRUE(heldAccount);

    // Another program sharing the database holds the account's document row.
    Admin locker(database, Admin::On::serviceDatabase);
    ASSERT_TRUE(locker.open());
    ASSERT_EQ(locker.exec(QStringLiteral("BEGIN")), QString());
    ASSERT_EQ(locker.value(QStringLiteral("SELECT version FROM sync_documents WHERE account_id = ")
                           + QString::number(heldAccount->id) + QStringLiteral(" FOR UPDATE")),
              QStringLiteral("0"));

    const auto sendAsync
        = [&](const QByteArray &method, const QString &token, const QByteArray &body) {
              QNetworkRequest request {QUrl(service.url(QStringLiteral("v1/sync")))};
              request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
              request.setRawHeader("Parlo-Owner", ownerProof(service.url({})));
              request.setHeader(QNetworkRequest::ContentTypeHeader,
                                QByteArrayLiteral("application/json"));
              request.setTransferTimeout(60000);
              return body.isEmpty() ? service.network.get(request)
                                    : service.network.sendCustomRequest(request, method, body);
          };
    // Its write waits on the row inside the database.
    QNetworkReply *write
        = sendAsync("PUT", held, R"({"version":0,"document":{"words":{"held":{"live":true}}}})");
    // Seen from outside the locker's transaction, which keeps its first view of the activity.
    Admin watcher(database);
    ASSERT_TRUE(watcher.open());
    const QString waiting
        = QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = '")
        + QUrl(database).path().mid(1) + QStringLiteral("' AND wait_event_type = 'Lock'");
    ASSERT_TRUE(waitUntil([&] { return watcher.value(waiting) == QLatin1String("1"); }, 30000))
        << write->readAll().toStdString();
    // Its next request, sent meanwhile, comes after the write.
    QNetworkReply *read = sendAsync("GET", held, {});

    // Another account is served meanwhile, reads and writes alike.
    const Answer me = service.call("GET", QStringLiteral("v1/me"), other);
    EXPECT_EQ(me.status, 200) << me.body.toStdString();
    const Answer otherWrite = service.call("PUT", QStringLiteral("v1/sync"), other,
                                           R"({"version":0,"document":{"words":{}}})");
    EXPECT_EQ(otherWrite.status, 200) << otherWrite.body.toStdString();
    EXPECT_FALSE(write->isFinished());

    ASSERT_EQ(locker.exec(QStringLiteral("COMMIT")), QString());
    ASSERT_TRUE(waitUntil([&] { return write->isFinished() && read->isFinished(); }, 30000));
    EXPECT_EQ(write->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(Json::parse(write->readAll().toStdString(), nullptr, false)["version"], 1);
    EXPECT_EQ(read->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const Json afterwards = Json::parse(read->readAll().toStdString(), nullptr, false);
    EXPECT_EQ(afterwards["version"], 1);
    EXPECT_TRUE(afterwards["document"]["words"].contains("held"));
    write->deleteLater();
    read->deleteLater();
}

TEST(ServiceDatabase, ADeletedAccountsOtherSessionIsToldSoOnPostgres)
{
    PARLO_FRESH_POSTGRES(database);
    ServiceConfig config = testConfig({});
    config.database = database;
    LocalService service(config);
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    const QString here = service.signIn(QStringLiteral("pg.gone@example.com"));
    const QString there = service.signIn(QStringLiteral("pg.gone@example.com"));
    ASSERT_EQ(service.call("DELETE", QStringLiteral("v1/me"), here).status, 200);
    const Answer refused = service.call("GET", QStringLiteral("v1/me"), there);
    EXPECT_EQ(refused.status, 401);
    EXPECT_TRUE(refused.refusal("unauthorized"));
    EXPECT_EQ(refused.json().value("reason", std::string()), "account_deleted")
        << refused.body.toStdString();
}
