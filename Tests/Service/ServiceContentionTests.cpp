// Sync under contention: 20 clients write overlapping changes to one account through the real
// service (two service instances on one database, each on its own thread), each merging its
// own words into what it read and trying again after a 409. Every change is there at the end.

#include "ServiceTesting.h"

#include <QNetworkReply>
#include <gtest/gtest.h>
#include <set>

using namespace ServiceTesting;

namespace {

// 20 clients with 5 rounds each make 100 accepted writes, the number the final checks expect for
// words and version alike.
constexpr int clients = 20;
constexpr int rounds = 5;

// One client's run as a chain of callbacks on this thread: read, add a word, write, again.
struct Writer
{
    // Shared by all the writers and not owned; it has to outlive their requests.
    QNetworkAccessManager *network;
    QString base; // one of the services
    QString token;
    int index;
    // Counts accepted writes only, so a conflict leaves it as it was and the same word is tried
    // again.
    int round = 0;
    int conflicts = 0;
    // Set on failure as well as on success, so the wait for all writers ends early and failure
    // then says what went wrong.
    bool done = false;
    QString failure;

    // An empty body sends a GET whatever method says. If no HTTP answer comes, as after the
    // transfer time-out, the missing status attribute turns into 0 and then() gets that, which
    // shows up as "read 0" or "write 0".
    void send(const QByteArray &method, const QByteArray &body,
              std::function<void(int, QByteArray)> then)
    {
        QNetworkRequest request {QUrl(base + QStringLiteral("v1/sync"))};
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        request.setRawHeader("Parlo-Owner", ownerProof(base));
        request.setTransferTimeout(30000);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArrayLiteral("application/json"));
        QNetworkReply *reply = body.isEmpty() ? network->get(request)
                                              : network->sendCustomRequest(request, method, body);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, then] {
            reply->deleteLater();
            then(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                 reply->readAll());
        });
    }

    void start()
    {
        // The callback holds this, so a Writer must not move or be destroyed while a request is
        // under way.
        send("GET", {}, [this](int status, QByteArray body) {
            if (status != 200) {
                failure = QStringLiteral("read %1").arg(status);
                done = true;
                return;
            }
            write(Json::parse(body.toStdString()));
        });
    }

    // Adds this round's word to the words read and writes at the version read.
    void write(const Json &state)
    {
        // The defaults cover an account with nothing stored yet: the first word then goes into a
        // new list in a new document.
        Json document = state.value("document", Json::object());
        Json words = document.value("words", Json::array());
        // Client and round make the word unique: client 3 in its second round writes c3-r1. After
        // a conflict it is added to the state the service sent back, so the words others wrote
        // meanwhile are kept.
        words.push_back(QStringLiteral("c%1-r%2").arg(index).arg(round).toStdString());
        document["words"] = words;
        const Json body {{"version", state["version"]}, {"document", document}};
        send("PUT", QByteArray::fromStdString(body.dump()),
             [this, body](int status, QByteArray answer) {
                 if (status == 409) {
                     ++conflicts;
                     // The body of a 409 carries version and document just as a read does, so no
                     // new GET is needed. The next try starts from a later callback, so repeated
                     // conflicts do not deepen the stack.
                     write(Json::parse(answer.toStdString())); // the service's current state
                     return;
                 }
                 if (status != 200) {
                     failure = QStringLiteral("write %1").arg(status);
                     done = true;
                     return;
                 }
                 // After the fifth accepted write the run is over; before that the next round
                 // begins with a fresh read, since other clients may have written in between.
                 if (++round == rounds) {
                     done = true;
                     return;
                 }
                 start();
             });
    }
};

void runContention(const ServiceConfig &config)
{
    ThreadedService first(config);
    ASSERT_TRUE(first.started()) << first.error().toStdString();
    // Built from the same configuration, so a conflict between writers on different instances can
    // only be noticed through the shared database.
    ThreadedService second(config);
    ASSERT_TRUE(second.started()) << second.error().toStdString();

    QNetworkAccessManager network;
    std::vector<std::unique_ptr<Writer>> writers;
    for (int i = 0; i < clients; ++i) {
        // Even clients use the first service and odd ones the second, ten each.
        const QString base = (i % 2 ? second : first).url({});
        // Each client signs in on its own, as 20 computers of one person would.
        const Answer start = call(network, "POST", base + QStringLiteral("v1/auth/email/start"),
                                  std::nullopt, R"({"email":"many@example.com"})");
        ASSERT_EQ(start.status, 200) << start.body.toStdString();
        const Answer signedIn = call(
            network, "POST", base + QStringLiteral("v1/auth/email/finish"), std::nullopt,
            QByteArray::fromStdString(
                Json {{"email", "many@example.com"}, {"code", start.json()["localCode"]}}.dump()));
        ASSERT_EQ(signedIn.status, 200) << signedIn.body.toStdString();
        // Each Writer is allocated on its own because its callbacks keep its address, which would
        // change if the vector held the objects directly and grew.
        writers.push_back(std::make_unique<Writer>(
            Writer {.network = &network,
                    .base = base,
                    .token = QString::fromStdString(signedIn.json()["token"].get<std::string>()),
                    .index = i,
                    .failure = {}}));
    }
    // start() only queues a read and returns. Nothing is answered until waitUntil() runs the event
    // loop, so all the writers set off together.
    for (auto &writer : writers)
        writer->start();
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(writers.begin(), writers.end(),
                               [](const auto &writer) { return writer->done; });
        },
        120000));
    int conflicts = 0;
    for (const auto &writer : writers) {
        EXPECT_TRUE(writer->failure.isEmpty()) << writer->failure.toStdString();
        conflicts += writer->conflicts;
    }
    // Read through the first service, so the words written through the second must be visible
    // there too.
    const Answer last
        = call(network, "GET", first.url(QStringLiteral("v1/sync")), writers.front()->token);
    const Json state = last.json();
    std::set<std::string> words;
    for (const Json &word : state["document"]["words"])
        words.insert(word.get<std::string>());
    // Had one write replaced another's words, the set would hold fewer than 100.
    EXPECT_EQ(words.size(), size_t(clients * rounds)) << "conflicts: " << conflicts;
    EXPECT_EQ(state["document"]["words"].size(), size_t(clients * rounds)); // no duplicates
    EXPECT_EQ(state["version"], clients * rounds); // one version per accepted write
    EXPECT_GT(conflicts, 0); // the writers did overlap
}

} // namespace

TEST(ServiceContention, TwentyWritersLoseNothingOnSQLite)
{
    QTemporaryDir folder;
    ServiceConfig config = testConfig(folder.path());
    runContention(config);
}

TEST(ServiceContention, TwentyWritersLoseNothingOnPostgreSQL)
{
    PARLO_FRESH_POSTGRES(database);
    QTemporaryDir folder;
    ServiceConfig config = testConfig(folder.path());
    config.database = database;
    runContention(config);
}

// Two services on one PostgreSQL database answer a burst of code requests for one address at
// once: together they hand out no more codes than the limit, trial after trial.
TEST(ServiceContention, TwoServicesKeepTheCodeLimitTogether)
{
    PARLO_FRESH_POSTGRES(database);
    QTemporaryDir folder;
    ServiceConfig config = testConfig(folder.path());
    config.database = database;
    // Each service gets 6 of the 12 requests, more than the limit. If each counted only its own, 5
    // would pass at each and 10 codes would go out in place of 5.
    config.codesPerEmailPerHour = 5;
    ThreadedService first(config);
    ASSERT_TRUE(first.started()) << first.error().toStdString();
    ThreadedService second(config);
    ASSERT_TRUE(second.started()) << second.error().toStdString();

    QNetworkAccessManager network;
    for (int trial = 0; trial < 4; ++trial) {
        // A new address for each trial starts its count at zero, while the services and the
        // database stay the same.
        const QByteArray body = QByteArray::fromStdString(
            Json {{"email", QStringLiteral("race%1@example.com").arg(trial).toStdString()}}.dump());
        std::vector<int> statuses;
        // Sent without waiting in between. Qt runs up to six HTTP/1.1 requests at once for one
        // host and port, so six to each service can all be under way together.
        for (int i = 0; i < 12; ++i) {
            QNetworkRequest request {
                QUrl((i % 2 ? second : first).url(QStringLiteral("v1/auth/email/start")))};
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArrayLiteral("application/json"));
            request.setRawHeader("Parlo-Owner", ownerProof(request.url().toString()));
            QNetworkReply *reply = network.post(request, body);
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, &statuses] {
                statuses.push_back(
                    reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
                reply->deleteLater();
            });
        }
        ASSERT_TRUE(waitUntil([&] { return statuses.size() == 12; }, 60000));
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 5) << "trial " << trial;
        // 5 and 7 add up to all 12 answers, so a server error or a lost connection would show here
        // too.
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 7) << "trial " << trial;
    }
}
