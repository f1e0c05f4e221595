// parlo-service: the sign-in round trip (code asked for and traded for a session), and settings
// sync (read, then write at the version read) with 50 clients at once, each its own account,
// on SQLite and on PostgreSQL. The service runs on a thread of its own as in production (one
// request thread); every client has its own connection.

#include "BenchmarkTiming.h"
#include "Service/ServiceTesting.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <cstdio>

using namespace ServiceTesting;

namespace {

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

QString signIn(QNetworkAccessManager &network, const QString &base, const QString &email)
{
    const Answer start = call(network, "POST", base + QStringLiteral("v1/auth/email/start"),
                              std::nullopt,
                              QByteArray::fromStdString(Json {{"email", email.toStdString()}}.dump()));
    const Answer done = call(
        network, "POST", base + QStringLiteral("v1/auth/email/finish"), std::nullopt,
        QByteArray::fromStdString(
            Json {{"email", email.toStdString()}, {"code", start.json()["localCode"]}}.dump()));
    return QString::fromStdString(done.json().value("token", std::string()));
}

// A document of a well-used installation: 300 words, 40 snippets, 40 corrections.
Json document(int client, int round)
{
    Json words = Json::object();
    for (int i = 0; i < 300; ++i)
        words["word-" + std::to_string(i)] = {{"live", true}, {"at", 1772884800 + i}};
    words["client-" + std::to_string(client) + "-" + std::to_string(round)] = {{"live", true},
                                                                               {"at", 1772890000}};
    Json snippets = Json::object();
    for (int i = 0; i < 40; ++i)
        snippets["snippet-" + std::to_string(i)]
            = {{"text", std::string(120, 's')}, {"live", true}, {"at", 1772884800}};
    Json corrections = Json::array();
    for (int i = 0; i < 40; ++i)
        corrections.push_back({{"said", "said " + std::to_string(i)},
                               {"wrote", "wrote " + std::to_string(i)},
                               {"at", 1772884800}});
    return {{"words", words}, {"snippets", snippets}, {"corrections", corrections}};
}

struct SyncClient
{
    std::unique_ptr<QNetworkAccessManager> network = std::make_unique<QNetworkAccessManager>();
    QString base;
    QString token;
    int index = 0;
    int round = 0;
    int rounds = 0;
    bool done = false;
    int failures = 0;
    SteadyClock::time_point started;
    std::vector<double> *latencies = nullptr;

    QNetworkReply *send(const QByteArray &method, const QByteArray &body)
    {
        QNetworkRequest request{QUrl(base + QStringLiteral("v1/sync"))};
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        request.setRawHeader("Parlo-Owner", ownerProof(base));
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArrayLiteral("application/json"));
        return body.isEmpty() ? network->get(request)
                              : network->sendCustomRequest(request, method, body);
    }

    void next()
    {
        if (round == rounds) {
            done = true;
            return;
        }
        started = SteadyClock::now();
        QNetworkReply *read = send("GET", {});
        QObject::connect(read, &QNetworkReply::finished, read, [this, read] {
            read->deleteLater();
            const Json state = Json::parse(read->readAll().toStdString(), nullptr, false);
            if (state.is_discarded()) {
                ++failures;
                done = true;
                return;
            }
            const Json body {{"version", state["version"]}, {"document", document(index, round)}};
            QNetworkReply *write = send("PUT", QByteArray::fromStdString(body.dump()));
            QObject::connect(write, &QNetworkReply::finished, write, [this, write] {
                write->deleteLater();
                if (write->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                    ++failures;
                latencies->push_back(millisecondsSince(started));
                ++round;
                next();
            });
        });
    }
};

void syncBenchmark(const char *name, ServiceConfig config, int clients, int rounds)
{
    ThreadedService service(config);
    if (!service.started()) {
        std::printf("%s: the service did not start: %s\n", name,
                    service.error().toUtf8().constData());
        return;
    }
    QNetworkAccessManager setup;
    std::vector<std::unique_ptr<SyncClient>> all;
    std::vector<double> latencies;
    for (int i = 0; i < clients; ++i) {
        auto client = std::make_unique<SyncClient>();
        client->base = service.url({});
        client->token = signIn(setup, client->base, QStringLiteral("bench%1@example.com").arg(i));
        client->index = i;
        client->rounds = rounds;
        client->latencies = &latencies;
        all.push_back(std::move(client));
    }
    const auto start = SteadyClock::now();
    for (auto &client : all)
        client->next();
    waitUntil([&] { return std::all_of(all.begin(), all.end(), [](auto &c) { return c->done; }); },
              600000);
    const double seconds = millisecondsSince(start) / 1000;
    int failures = 0;
    for (auto &client : all)
        failures += client->failures;
    std::printf("sync, %s, %d clients at once, %zu syncs of a %zu kB document: p50 %.1f ms, "
                "p95 %.1f ms, %.0f syncs/s, %d failed\n",
                name, clients, latencies.size(), document(0, 0).dump().size() / 1024,
                percentile(latencies, 0.5), percentile(latencies, 0.95),
                double(latencies.size()) / seconds, failures);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;

    // Sign-in round trip.
    {
        ThreadedService service(testConfig(folder.filePath(QStringLiteral("signin"))));
        QNetworkAccessManager network;
        std::vector<double> times;
        for (int i = 0; i < 200; ++i) {
            const auto start = SteadyClock::now();
            const QString token = signIn(network, service.url({}),
                                         QStringLiteral("round%1@example.com").arg(i % 20));
            times.push_back(millisecondsSince(start));
            if (token.isEmpty()) {
                std::printf("sign-in failed\n");
                return 1;
            }
        }
        std::printf("sign-in round trip (code asked, code traded for a session), SQLite, 200 "
                    "runs: p50 %.2f ms, p95 %.2f ms\n",
                    percentile(times, 0.5), percentile(times, 0.95));
    }

    syncBenchmark("SQLite", testConfig(folder.filePath(QStringLiteral("sqlite"))), 50, 20);
    QString why;
    const QString database = freshPostgresDatabase(why);
    if (database.isEmpty()) {
        std::printf("sync, PostgreSQL: not run (%s)\n", why.toUtf8().constData());
        return 0;
    }
    ServiceConfig config = testConfig(folder.filePath(QStringLiteral("pg")));
    config.database = database;
    syncBenchmark("PostgreSQL", config, 50, 20);
    return 0;
}
