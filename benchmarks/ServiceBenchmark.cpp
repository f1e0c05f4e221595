// parlo-service: the sign-in round trip (code asked for and traded for a session), and settings
// sync (read, then write at the version read) with 50 clients at once, each its own account,
// on SQLite and on PostgreSQL. The service runs on a thread of its own as in production (one
// thread checks requests, the store's own threads run their database work); every client has
// its own connection. Then the program itself as a child
// process under clients that hold it: its peak resident memory under 2000 idle and half-sent
// connections and under 40 clients that do not read their 5 MB sync document, and how long
// another client waits meanwhile; and under 64 clients sending an 8 MB sync body at once.
// `ServiceBenchmark compare PROGRAM` puts another build's program beside this one's.

#include "BenchmarkTiming.h"
#include "HttpServer.h"
#include "Service/ServiceTesting.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <cstdio>
#include <thread>

using namespace ServiceTesting;

namespace {

// Takes its own copy, so sorting leaves the caller's order alone. The index is cut to a whole
// number and held to the last element: of 20 values, p 0.5 reads index 10, the eleventh smallest,
// and p 1.0 gives 20, held to 19, the largest. Needs at least one value, as size() - 1 wraps on an
// empty vector.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// A document of a well-used installation: 300 words, 40 snippets, 40 corrections.
Json document(int client, int round)
{
    Json words = Json::object();
    for (int i = 0; i < 300; ++i)
        words["word-" + std::to_string(i)] = {{"live", true}, {"at", 1772884800 + i}};
    // The one entry that depends on the caller: it makes the document differ between clients and
    // between rounds, so no round writes back just what the round before it stored.
    words["client-" + std::to_string(client) + "-" + std::to_string(round)]
        = {{"live", true}, {"at", 1772890000}};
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

// A loop driven by replies rather than by a thread: next() reads, the read's answer starts
// write(), and the write's answer calls next() again until the rounds are used up. The callbacks
// capture `this`, so a client must stay at one address and alive while a request is open; runSync
// holds each by unique_ptr for that.
struct SyncClient
{
    // One manager per client, since a manager keeps its own connections and opens only a few at
    // once to one host; a shared one would queue the clients behind each other.
    std::unique_ptr<QNetworkAccessManager> network = std::make_unique<QNetworkAccessManager>();
    QString base;
    QString token;
    int index = 0;
    int round = 0;
    int rounds = 0;
    // Also set when a read fails, so that the wait in runSync can end without this client's
    // remaining rounds.
    bool done = false;
    int failures = 0;
    int conflicts = 0;
    bool sharedAccount = false; // a conflict writes again at the version it names
    // Set before the read and left alone by a repeated write, so one latency covers the read, the
    // write and every conflict in between.
    SteadyClock::time_point started;
    // Not owned: the clients of a run all append to runSync's vector. It needs no lock because
    // their callbacks run on the one thread that waits for them.
    std::vector<double> *latencies = nullptr;

    QNetworkReply *send(const QByteArray &method, const QByteArray &body)
    {
        QNetworkRequest request {QUrl(base + QStringLiteral("v1/sync"))};
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        request.setRawHeader("Parlo-Owner", ownerProof(base));
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArrayLiteral("application/json"));
        // The body decides the request: an empty one is sent as a GET and `method` is then
        // ignored, so a method other than GET needs a body.
        return body.isEmpty() ? network->get(request)
                              : network->sendCustomRequest(request, method, body);
    }

    void next()
    {
        // Checked before anything is sent, so a client with no rounds is done at once and makes no
        // request.
        if (round == rounds) {
            done = true;
            return;
        }
        started = SteadyClock::now();
        QNetworkReply *read = send("GET", {});
        QObject::connect(read, &QNetworkReply::finished, read, [this, read] {
            // The reply is still emitting the signal that runs this code, so it may only be
            // deleted later, from the event loop.
            read->deleteLater();
            // With exceptions off, text that is not JSON gives a discarded value, which is no
            // object. A network error or an error answer without a version therefore ends in the
            // same branch: one failure, and the client stops.
            const Json state = Json::parse(read->readAll().toStdString(), nullptr, false);
            if (!state.is_object() || !state.contains("version")) {
                ++failures;
                done = true;
                return;
            }
            write(state["version"]);
        });
    }

    void write(const Json &version)
    {
        // Built again from the same index and round when a conflict repeats the write, so only the
        // version changes between the attempts.
        const Json body {{"version", version}, {"document", document(index, round)}};
        QNetworkReply *reply = send("PUT", QByteArray::fromStdString(body.dump()));
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // The round is not advanced here: the write is repeated at the version in the answer,
            // as often as others win. If that answer holds no version, or the account is not
            // shared, the 409 falls through and counts as a failure.
            if (status == 409 && sharedAccount) {
                ++conflicts;
                const Json state = Json::parse(reply->readAll().toStdString(), nullptr, false);
                if (!state.is_discarded() && state.contains("version")) {
                    write(state["version"]);
                    return;
                }
            }
            if (status != 200)
                ++failures;
            // A refused write leaves its time here too and the client goes on to its next round,
            // unlike after a failed read.
            latencies->push_back(millisecondsSince(started));
            ++round;
            next();
        });
    }
};

// `clients` at once doing `rounds` syncs each (a read, then a write at the version read); on
// one account when `sharedAccount`, where a writer that lost the compare-and-swap writes again
// at the version the conflict answer names, until its write lands.
// Signs in over a raw connection from `source` (a program's code limit per client address
// holds 25 sign-ins each); the token, or empty.
QString signInFrom(quint16 port, const QByteArray &source, const QString &email)
{
    // Each post opens a connection of its own from `source`, so both steps of the sign-in come
    // from the same address. An answer that is not JSON becomes a discarded value, which the
    // object checks below turn into an empty token.
    const auto post = [&](const QByteArray &path, const Json &body) {
        const QByteArray text = QByteArray::fromStdString(body.dump());
        RawConnection client(port, source);
        client.send("POST " + path
                    + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "Content-Length: "
                    + QByteArray::number(text.size()) + "\r\n\r\n" + text);
        return Json::parse(bodyOf(client.readAnswer(30000)).toStdString(), nullptr, false);
    };
    // The code comes back in this answer as `localCode` and is handed straight to the second step,
    // so no mail has to be read.
    const Json code = post("/v1/auth/email/start", {{"email", email.toStdString()}});
    if (!code.is_object() || !code.contains("localCode"))
        return {};
    const Json token = post("/v1/auth/email/finish",
                            {{"email", email.toStdString()}, {"code", code["localCode"]}});
    return token.is_object() && token.contains("token")
        ? QString::fromStdString(token["token"].get<std::string>())
        : QString();
}

// Signs in the clients one after another before the clock starts, then lets them all go at once
// and waits on this thread. A `programPort` other than 0 selects the raw sign-in with spread
// addresses; 0 uses signInAt.
void runSync(const char *name, const QString &base, int clients, int rounds, bool sharedAccount,
             quint16 programPort = 0)
{
    QNetworkAccessManager setup;
    std::vector<std::unique_ptr<SyncClient>> all;
    std::vector<double> latencies;
    for (int i = 0; i < clients; ++i) {
        auto client = std::make_unique<SyncClient>();
        client->base = base;
        const QString email = QStringLiteral("bench%1@example.com").arg(i);
        client->token = sharedAccount && !all.empty() ? all.front()->token
            : programPort != 0
            ? signInFrom(programPort, "127.0.0." + QByteArray::number(2 + i / 25), email)
            : signInAt(setup, client->base, email);
        client->index = i;
        client->sharedAccount = sharedAccount;
        client->rounds = rounds;
        client->latencies = &latencies;
        all.push_back(std::move(client));
    }
    const auto start = SteadyClock::now();
    // This only sends the first reads; their answers are handled while waitUntil below runs.
    for (auto &client : all)
        client->next();
    waitUntil([&] { return std::all_of(all.begin(), all.end(), [](auto &c) { return c->done; }); },
              600000);
    const double seconds = millisecondsSince(start) / 1000;
    int failures = 0;
    int conflicts = 0;
    for (auto &client : all) {
        failures += client->failures;
        conflicts += client->conflicts;
    }
    // The rate counts finished syncs, not requests: a sync that met three conflicts is one write
    // here and adds three to the conflicts.
    std::printf("sync, %s, %d clients at once%s, %zu syncs of a %zu kB document: p50 %.1f ms, "
                "p95 %.1f ms, %.1f writes/s, %d conflicts written again, %d failed\n",
                name, clients, sharedAccount ? " on one account (compare-and-swap)" : "",
                latencies.size(), document(0, 0).dump().size() / 1024, percentile(latencies, 0.5),
                percentile(latencies, 0.95), double(latencies.size()) / seconds, conflicts,
                failures);
}

// Runs the service inside this process. A failed start is printed and returns, so the caller goes
// on to its next figure.
void syncBenchmark(const char *name, const ServiceConfig &config, int clients, int rounds,
                   bool sharedAccount = false)
{
    ThreadedService service(config);
    if (!service.started()) {
        std::printf("%s: the service did not start: %s\n", name,
                    service.error().toUtf8().constData());
        return;
    }
    runSync(name, service.url({}), clients, rounds, sharedAccount);
}

// The SQLite figure with 50 accounts of `other` (another build's parlo-service program) and of
// this build's, each started as a child process with its defaults, alternately, three times.
void compareSync(const QString &other, const QString &folder)
{
    // Both builds run within each pair, so a machine that grows slower or faster over the minutes
    // affects both alike.
    for (int pair = 1; pair <= 3; ++pair)
        for (const QString &program : {other, serviceExecutable()}) {
            const bool mine = program == serviceExecutable();
            const QByteArray name = QStringLiteral("SQLite, %1, pair %2")
                                        .arg(mine ? QStringLiteral("this build") : program)
                                        .arg(pair)
                                        .toUtf8();
            // The folder's name holds the build and the pair, so no run starts on the accounts and
            // documents of another.
            ServiceProcess service(
                QStringLiteral("%1/compare-%2-%3").arg(folder).arg(mine).arg(pair), {}, program);
            if (!service.started()) {
                std::printf("%s: the service did not start: %s\n", name.constData(),
                            service.output().toUtf8().constData());
                continue;
            }
            // Passing the port makes runSync sign in from several addresses, which the child's
            // default limit on codes requires with 50 accounts.
            runSync(name.constData(), service.url({}), 50, 20, false, service.port());
        }
}

QByteArray plainGet(const QByteArray &path, const QByteArray &token = {})
{
    QByteArray text = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.isEmpty())
        text += "Authorization: Bearer " + token + "\r\n";
    // The empty line ends the head; without it the service would go on waiting for more headers.
    return text + "\r\n";
}

// Another client's request on a fresh connection, 20 times: p50 and the longest, in ms; the
// number that failed in `failed`.
std::pair<double, double> anotherClient(quint16 port, const QByteArray &path,
                                        const QByteArray &token, int &failed)
{
    std::vector<double> times;
    failed = 0;
    for (int i = 0; i < 20; ++i) {
        // Started before the connection is made, so the time includes being accepted by a busy
        // service. Failed requests stay among the times as well, which is why `failed` has to be
        // read beside them.
        const auto start = SteadyClock::now();
        RawConnection client(port);
        if (!client.send(plainGet(path, token)) || statusOf(client.readAnswer(60000)) != 200)
            ++failed;
        times.push_back(millisecondsSince(start));
    }
    return {percentile(times, 0.5), percentile(times, 1.0)};
}

double megabytes(qint64 bytes)
{
    return double(bytes) / (1024 * 1024);
}

void heldConnectionsBenchmark(const QString &folder)
{
    ServiceProcess program(folder);
    if (!program.started()) {
        std::printf("idle connections: the service did not start: %s\n",
                    program.output().toUtf8().constData());
        return;
    }
    const qint64 atStart = program.residentBytes();
    // Keeps the connections open until the function returns; being declared after `program`, they
    // are closed before it is destroyed.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 2000; ++i) {
        idle.push_back(std::make_unique<RawConnection>(
            program.port(), "127.0.0." + QByteArray::number(2 + i % 10)));
        // Stops inside a header, with no line end and no empty line, so the service never has a
        // whole request to answer.
        if (i % 2 == 0)
            idle.back()->send("GET /v1/auth/providers HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: ");
    }
    // Counted after all are opened, so the printed number tells how many of the 2000 the program
    // really kept while the other client was measured.
    int held = 0;
    for (auto &connection : idle)
        held += connection->connected() && !connection->closedByPeer(0) ? 1 : 0;
    int failed = 0;
    const auto [p50, longest] = anotherClient(program.port(), "/v1/auth/providers", {}, failed);
    std::printf("2000 idle and half-sent connections (%d held): peak resident %.1f MB (%.1f MB at "
                "start); another client's request p50 %.2f ms, longest %.2f ms, %d of 20 failed\n",
                held, megabytes(program.peakResidentBytes()), megabytes(atStart), p50, longest,
                failed);
}

void slowReadersBenchmark(const QString &folder)
{
    ServiceProcess program(folder);
    if (!program.started()) {
        std::printf("slow readers: the service did not start\n");
        return;
    }
    QNetworkAccessManager network;
    const QString token = signInAt(network, program.url({}), QStringLiteral("slow@example.com"));
    // About 130 bytes a word with its padding, so 50,000 words make more than six million bytes,
    // too much to leave in one small write to a socket.
    Json words = Json::object();
    for (int i = 0; i < 50000; ++i)
        words["word-" + std::to_string(i)]
            = {{"live", true}, {"at", 1772884800 + i}, {"pad", std::string(80, 'p')}};
    const QByteArray document
        = QByteArray::fromStdString(Json {{"version", 0}, {"document", {{"words", words}}}}.dump());
    // The figures below depend on this document being stored: without it the readers would ask for
    // next to nothing.
    if (call(network, "PUT", program.url(QStringLiteral("v1/sync")), token, document).status
        != 200) {
        std::printf("slow readers: the sync document was not written\n");
        return;
    }
    // Taken after the write, so memory still held from storing the document belongs to the
    // "before" figure and not to the readers.
    const qint64 atStart = program.residentBytes();
    std::vector<std::unique_ptr<RawConnection>> readers;
    for (int i = 0; i < 40; ++i) {
        readers.push_back(std::make_unique<RawConnection>(program.port(), QByteArray(), 4096));
        // A complete request whose answer is never read. The connections stay in `readers`, so the
        // answers remain pending while the other client is timed.
        readers.back()->send(plainGet("/v1/sync", token.toUtf8()));
    }
    int failed = 0;
    const auto [p50, longest] = anotherClient(program.port(), "/v1/me", token.toUtf8(), failed);
    std::printf("40 clients that do not read their %.1f MB sync document: peak resident %.1f MB "
                "(%.1f MB before); another client's request p50 %.2f ms, longest %.2f ms, %d of "
                "20 failed\n",
                megabytes(document.size()), megabytes(program.peakResidentBytes()),
                megabytes(atStart), p50, longest, failed);
}

// 64 clients each sending an 8 MB sync document of empty objects at once (their parse takes
// far more than their text), with the default bytes held: the program's peak resident memory,
// and how long another account's requests wait meanwhile.
void largeBodiesBenchmark(const QString &folder)
{
    ServiceProcess program(folder);
    if (!program.started()) {
        std::printf("large bodies: the service did not start\n");
        return;
    }
    QNetworkAccessManager network;
    // Two accounts: all 64 senders use the first, and the timed requests use the second, so these
    // do not touch the document being written.
    const QByteArray writer
        = signInAt(network, program.url({}), QStringLiteral("heavy@example.com")).toUtf8();
    const QByteArray reader
        = signInAt(network, program.url({}), QStringLiteral("light@example.com")).toUtf8();
    QByteArray objects = "{\"version\":0,\"document\":{\"a\":[{}";
    // Each step adds three bytes. The 16 left free hold the closing brackets, and the body ends at
    // 7,999,988 bytes with about 2.7 million empty objects, just under eight million bytes.
    while (objects.size() < 8 * 1000 * 1000 - 16)
        objects += ",{}";
    objects += "]}}";
    // Built after the body is complete, since Content-Length must be its exact size. Every sender
    // shares this head and so names version 0 of the same account, which is why conflicts are
    // expected beside the stored write.
    const QByteArray head = "PUT /v1/sync HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
        + writer + "\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(objects.size()) + "\r\n\r\n";
    const qint64 atStart = program.residentBytes();
    // Sized before the threads start: each writes only its own element, so no lock is needed as
    // long as the vector does not grow.
    std::vector<int> statuses(64, 0);
    std::vector<std::thread> senders;
    for (int i = 0; i < 64; ++i)
        senders.emplace_back([&, i] {
            RawConnection client(program.port());
            // The body is sent only if the head went out. The answer is read in either case,
            // because the service may refuse with a status before it has taken the whole body.
            client.send(head) && client.sendExactly(objects, 120000);
            statuses[i] = statusOf(client.readAnswer(120000));
        });
    int failed = 0;
    const auto [p50, longest] = anotherClient(program.port(), "/v1/me", reader, failed);
    // The threads hold references to this function's locals, so they must be joined before it
    // returns, and before `statuses` is counted.
    for (std::thread &sender : senders)
        sender.join();
    // Only three statuses are printed; a sender that got another one, or no answer, shows as a sum
    // below 64.
    const auto count
        = [&](int status) { return std::count(statuses.begin(), statuses.end(), status); };
    std::printf("64 clients sending an 8 MB sync document of empty objects at once: %ld stored, "
                "%ld conflicts, %ld busy; peak resident %.1f MB (%.1f MB before); another "
                "account's request p50 %.2f ms, longest %.2f ms, %d of 20 failed\n",
                long(count(200)), long(count(409)), long(count(503)),
                megabytes(program.peakResidentBytes()), megabytes(atStart), p50, longest, failed);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Done first, because the 2000 held connections each take a descriptor in this process, and a
    // child process inherits the limit it is started under.
    HttpServer::raiseOpenFilesLimit();
    QTemporaryDir folder;
    // "sync": the sync figures only; "compare PROGRAM": the SQLite figure with 50 accounts of
    // another build's parlo-service beside this build's.
    const bool syncOnly = app.arguments().contains(QStringLiteral("sync"));
    // Above 0 rules out both "not found" (-1) and the program's own name (0). Without a path after
    // it, `compare` is ignored and the usual benchmarks run.
    if (const qsizetype at = app.arguments().indexOf(QStringLiteral("compare"));
        at > 0 && at + 1 < app.arguments().size()) {
        compareSync(app.arguments().at(at + 1), folder.path());
        return 0;
    }

    // Sign-in round trip.
    if (!syncOnly) {
        ThreadedService service(testConfig(folder.filePath(QStringLiteral("signin"))));
        QNetworkAccessManager network;
        std::vector<double> times;
        // Twenty addresses used ten times each, so the first 20 runs sign in new accounts and the
        // other 180 return to known ones.
        for (int i = 0; i < 200; ++i) {
            const auto start = SteadyClock::now();
            const QString token = signInAt(network, service.url({}),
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

    if (!syncOnly) {
        heldConnectionsBenchmark(folder.filePath(QStringLiteral("idle")));
        slowReadersBenchmark(folder.filePath(QStringLiteral("slow")));
        largeBodiesBenchmark(folder.filePath(QStringLiteral("large")));
    }
    syncBenchmark("SQLite", testConfig(folder.filePath(QStringLiteral("sqlite"))), 50, 20);
    // Only 4 rounds, as the writes multiply on one account: of 50 clients that write at the same
    // version one lands and 49 must write again. A folder of its own keeps the documents of the
    // run above out.
    syncBenchmark("SQLite", testConfig(folder.filePath(QStringLiteral("sqlite-cas"))), 50, 4, true);
    QString why;
    const QString database = freshPostgresDatabase(why);
    // No database is not an error: the reason is printed and the program ends with 0, the SQLite
    // figures being out already.
    if (database.isEmpty()) {
        std::printf("sync, PostgreSQL: not run (%s)\n", why.toUtf8().constData());
        return 0;
    }
    ServiceConfig config = testConfig(folder.filePath(QStringLiteral("pg")));
    config.database = database;
    syncBenchmark("PostgreSQL", config, 50, 20);
    // A second fresh database, since the same bench addresses were used in the first and their
    // documents would still be there.
    const QString casDatabase = freshPostgresDatabase(why);
    if (casDatabase.isEmpty()) {
        std::printf("sync on one account, PostgreSQL: not run (%s)\n", why.toUtf8().constData());
        return 0;
    }
    config = testConfig(folder.filePath(QStringLiteral("pg-cas")));
    config.database = casDatabase;
    syncBenchmark("PostgreSQL", config, 50, 4, true);
    return 0;
}
