// The service's HTTP layer under clients that misbehave: bodies far over their cap (declared or
// chunked), oversized and countless headers, thousands of idle and half-sent connections, many
// clients that never read their large answers, pipelined requests, too many connections from
// one address; and the program's own edges: the port it reports, TLS wherever a certificate is
// given, an IPv4 address written as IPv6, and SIGTERM leaving a clean SQLite database.

#include "HttpServer.h"
#include "ServiceTesting.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>

using namespace ServiceTesting;

namespace {

// Hand-built HTTP bytes go over raw sockets to a service running in the test's own process, and
// the tests judge the status, the body and whether the connection closes. The fixture's start()
// launches the service on a temporary folder and records its port; the helpers that sign in,
// upload a large document or make one plain request all read that port, so they work only after it
// is set. The ServiceProgram tests use no fixture: they configure services themselves, run one as
// a separate process, or only parse options. Limits are shrunk or stretched per test so that the
// one under test is the one that decides.
QByteArray request(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                   const QByteArray &extraHeaders = {})
{
    // extraHeaders goes in verbatim, so each header in it must bring its own CRLF; the blank line
    // that ends the head is added only at the return.
    QByteArray text = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
    // A POST or PUT without a body still announces "Content-Length: 0", while a GET or DELETE
    // without one carries no length at all.
    if (!body.isEmpty() || method == "POST" || method == "PUT")
        text += "Content-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

QByteArray chunk(const QByteArray &data)
{
    // The size line is hexadecimal: 65536 bytes of data are announced as "10000". Empty data would
    // give "0\r\n\r\n", which is the end of a chunked body, so callers write that ending
    // themselves and pass only real data here.
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

// The service on a thread of its own with the given limits, and a signed-in account.
class ServiceTransport : public ::testing::Test
{
protected:
    // Client sockets and the service's ends of them are open in this one process, so the test with
    // 2000 connections needs about 4000 descriptors at once.
    static void SetUpTestSuite() { HttpServer::raiseOpenFilesLimit(); }

    // The caller must keep the returned pointer for as long as it wants the service up. The data
    // folder belongs to the fixture, so a second start() in the same test finds the accounts and
    // documents the first one left.
    std::unique_ptr<ThreadedService> start(const ServiceLimits &limits)
    {
        ServiceConfig config = testConfig(m_folder.path());
        config.limits = limits;
        auto service = std::make_unique<ThreadedService>(config);
        m_port = service->port();
        return service;
    }

    // The network manager lives only for this call, so no connection of it lingers to count
    // against a limit that a test examines afterwards.
    QString signIn(const QString &email)
    {
        QNetworkAccessManager network;
        return signInAt(network, QStringLiteral("http://127.0.0.1:%1/").arg(m_port), email);
    }

    // Writes a sync document of about 5 MB for the account; its size.
    qint64 writeLargeDocument(const QString &token)
    {
        // An entry with a five-digit number takes 112 bytes once dumped, its comma included, so
        // 50000 entries come to about 5.59 million bytes. Callers assert more than 5 million, and
        // the test of held bytes depends on this size much more closely.
        Json words = Json::object();
        for (int i = 0; i < 50000; ++i)
            words["word-" + std::to_string(i)]
                = {{"live", true}, {"at", 1772884800 + i}, {"pad", std::string(60, 'p')}};
        const QByteArray document = QByteArray::fromStdString(
            Json {{"version", 0}, {"document", {{"words", words}}}}.dump());
        RawConnection writer(m_port);
        // Any failure, in sending or in the status, comes back as size 0, which the callers'
        // ASSERT_GT turns into a stop before they test anything on a missing document.
        if (!writer.send(request("PUT", "/v1/sync", document,
                                 "Authorization: Bearer " + token.toUtf8() + "\r\n"))
            || statusOf(writer.readAnswer(60000)) != 200)
            return 0;
        return document.size();
    }

    // One plain request on a fresh connection: its status.
    int served(const QByteArray &path = "/v1/auth/providers")
    {
        // A fresh connection each time shows that the service still accepts as well as answers. A
        // failed send gives 0, which no caller expects, so it fails the comparison like a wrong
        // status.
        RawConnection client(m_port);
        if (!client.send(request("GET", path)))
            return 0;
        return statusOf(client.readAnswer(30000));
    }

    // GoogleTest builds a new fixture object for each test, so accounts do not carry over between
    // tests. As a member it also outlives the services held by a test's local variables, which are
    // gone before the folder is removed.
    QTemporaryDir m_folder;
    quint16 m_port = 0;
};

} // namespace

TEST_F(ServiceTransport, ADeclaredBodyFarOverItsCapIsRefusedBeforeItIsRead)
{
    const auto service = start({});
    ASSERT_TRUE(service->started()) << service->error().toStdString();
    // Taken after the service is up, so that its start-up memory does not count as growth.
    const qint64 before = residentBytes();
    struct Case
    {
        QByteArray method;
        QByteArray path;
        int status;
    };
    // The unknown path expects 404 although it announces the same gibibyte: having no such route
    // outranks the size. The GET is here because a body can be declared on a method that normally
    // has none.
    for (const Case &c : {Case {"PUT", "/v1/sync", 413}, Case {"POST", "/v1/complete", 413},
                          Case {"POST", "/v1/auth/email/start", 413}, Case {"GET", "/v1/me", 413},
                          Case {"POST", "/nowhere", 404}}) {
        SCOPED_TRACE(c.method.toStdString() + " " + c.path.toStdString());
        RawConnection client(m_port);
        // A gibibyte announced, not a byte of it sent.
        ASSERT_TRUE(client.send(c.method + ' ' + c.path
                                + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1073741824"
                                  "\r\n\r\n"));
        const QByteArray answer = client.readAnswer(30000);
        EXPECT_EQ(statusOf(answer), c.status) << answer.toStdString();
        if (c.status == 413) {
            const Json body = Json::parse(bodyOf(answer).toStdString(), nullptr, false);
            EXPECT_EQ(body.value("error", std::string()), "too_large");
        }
        // Nothing more is read from this connection: it closes after the answer.
        EXPECT_TRUE(client.closedByPeer(30000));
    }
    // Service and test share a process, so this figure includes whatever the service kept. The
    // five requests announced 5 GiB together; 64 MiB leaves room for ordinary noise but not for
    // filling even one buffer of the declared size.
    EXPECT_LT(residentBytes() - before, 64 * 1024 * 1024);
}

TEST_F(ServiceTransport, AChunkedBodyOverItsCapIsRefusedOrCutOff)
{
    const auto service = start({});
    ASSERT_TRUE(service->started());
    const QByteArray head = "POST /v1/auth/email/start HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Under the cap, chunked works as any body.
    {
        RawConnection client(m_port);
        ASSERT_TRUE(
            client.send(head + chunk(R"({"email":)") + chunk(R"("c@example.com"})") + "0\r\n\r\n"));
        const QByteArray answer = client.readAnswer();
        EXPECT_EQ(statusOf(answer), 200) << answer.toStdString();
    }
    // A little over its 64 KiB: read to its end and refused.
    {
        // The body is 71680 bytes of padding and 10 of JSON around it, 71690 against a cap of
        // 65536. It is complete and well formed, so an answer is due and not just a closed
        // connection.
        RawConnection client(m_port);
        ASSERT_TRUE(client.send(head + chunk("{\"pad\":\"" + QByteArray(70 * 1024, 'x') + "\"}")
                                + "0\r\n\r\n"));
        const QByteArray answer = client.readAnswer();
        EXPECT_EQ(statusOf(answer), 413) << answer.left(200).toStdString();
    }
    // Endless: the service stops reading and closes long before 64 MiB went.
    {
        RawConnection client(m_port);
        ASSERT_TRUE(client.send(head));
        // With its framing a piece is 65545 bytes, so the loop ends after 1024 pieces at the
        // latest, even if the service never stops it.
        const QByteArray piece = chunk(QByteArray(64 * 1024, 'x'));
        qint64 sent = 0;
        while (sent < 64 * 1024 * 1024 && client.send(piece, 30000))
            sent += piece.size();
        // Bytes count as sent once the socket takes them, including those still waiting in kernel
        // buffers, so this is more than the service has read. The bound is therefore far above the
        // 64 KiB cap.
        EXPECT_LT(sent, 64 * 1024 * 1024);
        EXPECT_TRUE(client.closedByPeer(30000));
    }
    EXPECT_EQ(served(), 200);
}

TEST_F(ServiceTransport, OversizedHeadsAndHeaderFloodsAreRefused)
{
    const auto service = start({});
    ASSERT_TRUE(service->started());
    QByteArray manySmall;
    // These 150 lines come to only 2290 bytes, so it is their number that has to cause the
    // refusal, not the size of the head.
    for (int i = 0; i < 150; ++i)
        manySmall += "X-Small-" + QByteArray::number(i) + ": 1\r\n";
    QByteArray flood;
    // About 349 kB in 20000 lines, excessive both in number and in size.
    for (int i = 0; i < 20000; ++i)
        flood += "X-Flood-" + QByteArray::number(i) + ": 1\r\n";
    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"one header of a mebibyte", "X-Big: " + QByteArray(1024 * 1024, 'a') + "\r\n"},
        {"150 small headers", manySmall},
        {"20000 headers", flood},
    };
    for (const auto &[name, headers] : cases) {
        SCOPED_TRACE(name);
        RawConnection client(m_port);
        // The service may stop reading before all of it went.
        client.send(request("GET", "/v1/auth/providers", {}, headers), 30000);
        const QByteArray answer = client.readAnswer(30000);
        // Refused with 431, or, past what it reads of a head, closed without an answer.
        if (!answer.isEmpty()) {
            EXPECT_EQ(statusOf(answer), 431) << answer.left(200).toStdString();
        }
        // A refused head leaves its remaining bytes on the way, and they must not be taken for a
        // next request, so the connection has to end here in both outcomes.
        EXPECT_TRUE(client.closedByPeer(30000));
    }
    EXPECT_EQ(served(), 200);
}

TEST_F(ServiceTransport, TwoThousandIdleAndHalfSentConnectionsDoNotStopOthersBeingServed)
{
    ServiceLimits limits;
    limits.idleSeconds = 300; // all of them stay while the test looks
    limits.requestSeconds = 600;
    const auto service = start(limits);
    ASSERT_TRUE(service->started());
    std::vector<std::unique_ptr<RawConnection>> idle;
    // Ten source addresses share the load, 200 connections each; from a single address the limit
    // per address would be met before the total means anything.
    for (int i = 0; i < 2000; ++i) {
        // From 127.0.0.2 to 127.0.0.11, under the limit per address.
        auto connection
            = std::make_unique<RawConnection>(m_port, "127.0.0." + QByteArray::number(2 + i % 10));
        ASSERT_TRUE(connection->connected()) << i;
        // Even ones stop inside a header value, so the service holds a partly read head for them;
        // odd ones never send a byte.
        if (i % 2 == 0)
            connection->send("GET /v1/auth/providers HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: ");
        idle.push_back(std::move(connection));
    }
    // Another client is served while all of them are held.
    EXPECT_EQ(served(), 200);
    int open = 0;
    // A wait of 0 only looks at the present state. Counting them proves that the other client was
    // served beside the 2000 and not because some were dropped to make room.
    for (auto &connection : idle)
        open += connection->closedByPeer(0) ? 0 : 1;
    EXPECT_EQ(open, 2000);
    EXPECT_EQ(served(), 200);
}

TEST_F(ServiceTransport, IdleConnectionsAndRequestsThatTakeTooLongAreClosed)
{
    ServiceLimits limits;
    // The idle limit has to be the shorter one: the dribbling client stays under 2 seconds between
    // bytes, so that only the 4 seconds for a whole request can end it.
    limits.idleSeconds = 2;
    limits.requestSeconds = 4;
    const auto service = start(limits);
    ASSERT_TRUE(service->started());
    std::vector<std::unique_ptr<RawConnection>> idle;
    // Half of them send a head that lacks its closing blank line, the other half nothing, so the
    // idle limit is tested both before and within a request.
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<RawConnection>(m_port));
        if (i % 2 == 0)
            idle.back()->send("GET /v1/auth/providers HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    // One that sends a byte now and then is never idle, but its request takes too long.
    RawConnection dribbling(m_port);
    // The request line is complete, and each X that follows extends a header line that never ends,
    // so the request never becomes answerable.
    ASSERT_TRUE(dribbling.send("GET /v1/auth/providers HTTP/1.1\r\n"));
    bool dribblingClosed = false;
    // The wait in closedByPeer sets the pace, about four bytes a second, and 240 rounds bound the
    // test to about a minute. A failed send counts as closed too, since the service may close
    // between two looks.
    for (int i = 0; i < 240 && !dribblingClosed; ++i)
        dribblingClosed = !dribbling.send("X", 1000) || dribbling.closedByPeer(250);
    EXPECT_TRUE(dribblingClosed);
    int closed = 0;
    for (auto &connection : idle)
        closed += connection->closedByPeer(60000) ? 1 : 0;
    EXPECT_EQ(closed, 40);
    EXPECT_EQ(served(), 200);
}

TEST_F(ServiceTransport, ConnectionsBeyondTheLimitOfAnAddressAreRefused)
{
    // A service for anyone (it mails its codes): a service of one user makes room from
    // connections that never proved the owner instead (ServiceFolderTests).
    ServiceConfig config = testConfig(m_folder.path());
    // start() takes limits only, and this test needs mail settings as well, so it builds the
    // service itself and must set m_port for served() to find it.
    config.limits.connectionsPerAddress = 4;
    // Only the list of providers is asked for here, so no mail is sent and nothing has to listen
    // at this address.
    config.smtpURL = QStringLiteral("smtp://127.0.0.1:9");
    config.smtpFrom = QStringLiteral("Parlo <codes@example.com>");
    const auto service = std::make_unique<ThreadedService>(config);
    m_port = service->port();
    ASSERT_TRUE(service->started()) << service->error().toStdString();
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(std::make_unique<RawConnection>(m_port, "127.0.0.20"));
    // Each of the four is served; give the service time to count them all.
    for (auto &connection : held) {
        ASSERT_TRUE(connection->send(request("GET", "/v1/auth/providers")));
        EXPECT_EQ(statusOf(connection->readAnswer()), 200);
    }
    // The four connections stay open after their answers and go on counting, which is why a fifth
    // from the same address is one too many. served() connects without that address and so falls
    // under a separate count.
    RawConnection fifth(m_port, "127.0.0.20");
    EXPECT_TRUE(fifth.closedByPeer(30000));
    // Another address is served.
    EXPECT_EQ(served(), 200);
}

TEST_F(ServiceTransport, FortyClientsThatDoNotReadALargeAnswerStallNobody)
{
    const auto service = start({});
    ASSERT_TRUE(service->started());
    const QString token = signIn(QStringLiteral("large@example.com"));
    const qint64 documentBytes = writeLargeDocument(token);
    ASSERT_GT(documentBytes, 5 * 1000 * 1000);

    std::vector<std::unique_ptr<RawConnection>> readers;
    // Forty answers of about 5.6 MB make some 224 MB. A service that waited for one client to take
    // its answer before turning to the next would stop at the first of them.
    for (int i = 0; i < 40; ++i) {
        auto reader = std::make_unique<RawConnection>(m_port, QByteArray(), 4096);
        ASSERT_TRUE(reader->send(
            request("GET", "/v1/sync", {}, "Authorization: Bearer " + token.toUtf8() + "\r\n")));
        readers.push_back(std::move(reader));
    }
    // None of them reads; another client is served, more than once.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(served(), 200);
    // The plain requests above need no account; this one does, so it also shows that signed-in
    // requests get through while the same account's documents wait to be read.
    QNetworkAccessManager network;
    const Answer me
        = call(network, "GET", QStringLiteral("http://127.0.0.1:%1/v1/me").arg(m_port), token);
    EXPECT_EQ(me.status, 200);
    // And a reader that reads at last gets all of its answer.
    const QByteArray answer = readers.front()->readAnswer(60000);
    EXPECT_EQ(statusOf(answer), 200);
    // The service wraps the document in an answer of its own, which need not match the uploaded
    // wrapper byte for byte. The 100 bytes allow for that difference while still catching an
    // answer that was cut short.
    EXPECT_GT(bodyOf(answer).size(), documentBytes - 100);
}

TEST_F(ServiceTransport, LargeAnswersBeyondTheBytesHeldInAllAreRefusedForLater)
{
    // Written with room for its parse, then served by a service that holds little.
    QString token;
    {
        // The inner scope ends this service before the next one opens the same folder. The token
        // stays usable because the second service reads the sessions the first one stored.
        const auto writer = start({});
        ASSERT_TRUE(writer->started());
        token = signIn(QStringLiteral("held@example.com"));
        ASSERT_GT(writeLargeDocument(token), 5 * 1000 * 1000);
    }
    ServiceLimits limits;
    // 16 MiB is 16777216 bytes. Three documents of about 5.59 million bytes take about 16.77
    // million and just fit; a fourth would need about 22.4 million. The margin is thin, so a
    // change to this limit or to writeLargeDocument changes the 3 and 7 expected below.
    limits.heldBytes = 16 * 1024 * 1024;
    const auto service = start(limits);
    ASSERT_TRUE(service->started());
    std::vector<std::unique_ptr<RawConnection>> readers;
    for (int i = 0; i < 10; ++i) {
        readers.push_back(std::make_unique<RawConnection>(m_port, QByteArray(), 4096));
        ASSERT_TRUE(readers.back()->send(
            request("GET", "/v1/sync", {}, "Authorization: Bearer " + token.toUtf8() + "\r\n")));
    }
    // Three answers fit; the others are refused for later, and small answers still go out.
    EXPECT_EQ(served(), 200);
    // All ten answers must have begun before the first is read. Reading one frees its room, and a
    // request handled after that would get 200 where 503 is expected.
    for (auto &reader : readers)
        ASSERT_TRUE(reader->answerStarted(60000));
    std::vector<int> statuses;
    for (auto &reader : readers)
        statuses.push_back(statusOf(reader->readAnswer(60000)));
    // Only the numbers are compared, since which three of the ten connections are handled first is
    // not fixed.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 3);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 503), 7);
    // Once written, the room is there again.
    RawConnection later(m_port);
    ASSERT_TRUE(later.send(
        request("GET", "/v1/sync", {}, "Authorization: Bearer " + token.toUtf8() + "\r\n")));
    EXPECT_EQ(statusOf(later.readAnswer(60000)), 200);
}

TEST_F(ServiceTransport, PipelinedRequestsAreAnsweredInOrder)
{
    const auto service = start({});
    ASSERT_TRUE(service->started());
    RawConnection client(m_port);
    // All five go out in one write, so the service has to find where each ends; after the POST
    // that is exactly Content-Length bytes past its head. The differing statuses expose a swapped
    // order: unknown path 404, wrong method 405, no token 401.
    ASSERT_TRUE(
        client.send(request("GET", "/v1/auth/providers") + request("GET", "/nowhere")
                    + request("POST", "/v1/auth/email/start", R"({"email":"p@example.com"})")
                    + request("DELETE", "/v1/auth/providers") + request("GET", "/v1/me")));
    std::vector<int> statuses;
    for (int i = 0; i < 5; ++i)
        statuses.push_back(statusOf(client.readAnswer()));
    EXPECT_EQ(statuses, (std::vector<int> {200, 404, 200, 405, 401}));
}

TEST(ServiceProgram, ReportsTheFreePortItChoseAndEndsCleanlyOnSigterm)
{
    QTemporaryDir folder;
    ServiceProcess program(folder.path());
    ASSERT_TRUE(program.started()) << program.output().toStdString();
    EXPECT_NE(program.port(), 0);

    QNetworkAccessManager network;
    // The code comes back in the answer itself as localCode, so the sign-in can be finished
    // without a mailbox.
    const Answer code = call(network, "POST", program.url(QStringLiteral("v1/auth/email/start")),
                             std::nullopt, R"({"email":"term@example.com"})");
    const Answer signedIn = call(
        network, "POST", program.url(QStringLiteral("v1/auth/email/finish")), std::nullopt,
        QByteArray::fromStdString(
            Json {{"email", "term@example.com"}, {"code", code.json()["localCode"]}}.dump()));
    const QString token = QString::fromStdString(signedIn.json().value("token", std::string()));
    ASSERT_FALSE(token.isEmpty());
    ASSERT_EQ(call(network, "PUT", program.url(QStringLiteral("v1/sync")), token,
                   R"({"version":0,"document":{"words":{"kept":{"live":true,"at":1}}}})")
                  .status,
              200);
    // The write above puts the log on disk. Without this check, its absence after the end would
    // prove nothing.
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("parlo-service.db-wal"))));

    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
    // The database was closed: the write-ahead log went into it and is gone.
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("parlo-service.db-wal"))));
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("parlo-service.db-shm"))));
    // Opening the same folder again shows that the write reached the main database file and was
    // not lost along with the log.
    LocalService again(testConfig(folder.path()));
    ASSERT_TRUE(again.started()) << again.error().toStdString();
    const auto account = again.store().accountByEmail(QStringLiteral("term@example.com"));
    ASSERT_TRUE(account);
    EXPECT_TRUE(again.store().readSync(account->id).document.contains("kept"));
}

TEST(ServiceProgram, ListenAddressesAreTakenOrRefusedClearly)
{
    struct Case
    {
        const char *address;
        bool starts;
        const char *says; // in the error, when it does not start
    };
    for (const Case &c : {Case {"::ffff:127.0.0.1", true, ""}, Case {"127.0.0.1", true, ""},
                          Case {"::1", true, ""}, Case {"127.0.0.1:80", false, "not an address"}}) {
        SCOPED_TRACE(c.address);
        const auto parsed
            = ServiceConfig::parse({QStringLiteral("--listen"), QString::fromLatin1(c.address),
                                    QStringLiteral("--port"), QStringLiteral("0")});
        if (!c.starts) {
            ASSERT_TRUE(std::holds_alternative<QString>(parsed));
            EXPECT_TRUE(std::get<QString>(parsed).contains(QLatin1String(c.says)));
            continue;
        }
        // The text after << is evaluated only when the assertion fails. That matters here:
        // std::get<QString> throws when the variant holds a configuration.
        ASSERT_TRUE(std::holds_alternative<ServiceConfig>(parsed))
            << std::get<QString>(parsed).toStdString();
        QTemporaryDir folder;
        ServiceConfig config = std::get<ServiceConfig>(parsed);
        config.dataFolder = folder.path();
        LocalService service(config);
        ASSERT_TRUE(service.started()) << service.error().toStdString();
        EXPECT_EQ(service.call("GET", QStringLiteral("v1/auth/providers")).status, 200);
    }
    // A port in use is said to be in use.
    QTemporaryDir folder;
    LocalService first(testConfig({}));
    ASSERT_TRUE(first.started());
    ServiceConfig config = testConfig(folder.path());
    // The first service chose a free port, and its actual number is handed to the second, so the
    // clash is certain on any machine.
    config.port = first.service().port();
    ParloService second(config);
    EXPECT_TRUE(second.start().contains(QStringLiteral("in use"))) << second.start().toStdString();
}

TEST(ServiceProgram, ACertificateOnLoopbackServesHttpsAndNeverPlainHttp)
{
    QTemporaryDir folder;
    PARLO_TEST_CERTIFICATE(made, folder.path());
    const QString &certificate = made.certificate;
    const QString &key = made.key;

    ServiceConfig config = testConfig(folder.path());
    config.tlsCertificate = certificate;
    config.tlsKey = key;
    ThreadedService service(config);
    ASSERT_TRUE(service.started()) << service.error().toStdString();

    // Plain http gets no answer.
    RawConnection plain(service.port());
    // The result of the send is left unchecked, since the service may close as soon as it sees
    // that this is no TLS handshake. Status 0 below means that no HTTP answer arrived.
    plain.send(request("GET", "/v1/auth/providers"));
    EXPECT_EQ(statusOf(plain.readAnswer(30000)), 0);

    QNetworkAccessManager network;
    QNetworkRequest https(
        QUrl(QStringLiteral("https://127.0.0.1:%1/v1/auth/providers").arg(service.port())));
    // This request does not go through call(), so it must carry the owner's proof itself, made for
    // the very URL it asks for.
    https.setRawHeader("Parlo-Owner", ownerProof(https.url().toString()));
    QNetworkReply *reply = network.get(https);
    // Certificate errors are ignored, so the test shows that TLS is spoken, not that the
    // certificate would be trusted. Connecting after get() is early enough, because the reply's
    // signals arrive through the event loop started below.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [reply](const QList<QSslError> &) { reply->ignoreSslErrors(); });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    delete reply;

    // Half a pair is refused.
    config.tlsKey.clear();
    EXPECT_TRUE(config.problem().contains(QStringLiteral("--tls-key")));
}

TEST(ServiceProgram, LimitsComeFromOptionsAndTheConfigurationFile)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("service.ini"));
    {
        // The scope closes the file, and so flushes it, before parse() opens it by name.
        QFile ini(file);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("max-headers = 20\nidle-timeout = 9\n");
    }
    // Three sources at once: the file, an option with its value as the next argument, and one
    // joined to its value by "=".
    const auto parsed = ServiceConfig::parse(
        {QStringLiteral("--config"), file, QStringLiteral("--max-sync-body"),
         QStringLiteral("2048"), QStringLiteral("--max-connections-per-address=3")});
    ASSERT_TRUE(std::holds_alternative<ServiceConfig>(parsed))
        << std::get<QString>(parsed).toStdString();
    const ServiceLimits &limits = std::get<ServiceConfig>(parsed).limits;
    EXPECT_EQ(limits.headers, 20);
    EXPECT_EQ(limits.idleSeconds, 9);
    EXPECT_EQ(limits.syncBodyBytes, 2048);
    EXPECT_EQ(limits.connectionsPerAddress, 3);
    // A limit that neither the file nor an option names keeps its default.
    EXPECT_EQ(limits.otherBodyBytes, ServiceLimits().otherBodyBytes);

    // Zero and 12 are whole numbers but lie outside what these options accept, so the same message
    // has to cover a value out of range as well as one that is no number.
    for (const char *bad : {"--idle-timeout=0", "--max-head=12", "--max-connections=many"}) {
        const auto refused = ServiceConfig::parse({QString::fromLatin1(bad)});
        ASSERT_TRUE(std::holds_alternative<QString>(refused)) << bad;
        EXPECT_TRUE(std::get<QString>(refused).contains(QStringLiteral("whole number"))) << bad;
    }
    for (const char *key : {"--max-sync-body", "--max-head", "--idle-timeout", "--request-timeout",
                            "--max-connections-per-address", "--max-held-bytes"})
        EXPECT_TRUE(ServiceConfig::usage().contains(QLatin1String(key))) << key;
}

TEST_F(ServiceTransport, AbsoluteFormTargetsAreTakenAndUnknownExpectationsRefused)
{
    const auto service = start({});
    ASSERT_TRUE(service->started());
    const QByteArray port = QByteArray::number(m_port);
    struct Case
    {
        QByteArray line;
        QByteArray headers;
        int status;
    };
    // The target's scheme may be in capitals, and its host may differ from the Host header,
    // without changing the route: only the path decides between 200 and 404.
    for (const Case &c : {Case {"GET http://127.0.0.1:" + port + "/v1/auth/providers", {}, 200},
                          Case {"GET HTTPS://localhost/v1/auth/providers", {}, 200},
                          Case {"GET http://127.0.0.1:" + port + "/nowhere", {}, 404},
                          Case {"GET /v1/auth/providers", "Expect: 200-ok\r\n", 417},
                          Case {"POST /v1/auth/email/start",
                                "Expect: 100-continue, x\r\nContent-Length: 2\r\n", 417}}) {
        SCOPED_TRACE(c.line.toStdString() + " " + c.headers.toStdString());
        RawConnection client(m_port);
        ASSERT_TRUE(client.send(c.line + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers + "\r\n"));
        const QByteArray answer = client.readAnswer(30000);
        EXPECT_EQ(statusOf(answer), c.status) << answer.toStdString();
        if (c.status == 417) {
            const Json body = Json::parse(bodyOf(answer).toStdString(), nullptr, false);
            EXPECT_EQ(body.value("error", std::string()), "expectation_failed");
        }
    }
}

TEST_F(ServiceTransport, GoodRequestsSentInOneWriteBeforeABadOneAreServed)
{
    const auto service = start({});
    ASSERT_TRUE(service->started());
    // A folded header and a chunked body whose framing breaks, each after two good requests.
    for (const QByteArray &bad :
         {QByteArray("GET /v1/auth/providers HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\r\n b\r\n\r\n"),
          QByteArray("POST /v1/auth/email/start HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\nzz\r\n")}) {
        SCOPED_TRACE(bad.toStdString());
        RawConnection client(m_port);
        ASSERT_TRUE(
            client.send(request("GET", "/v1/auth/providers") + request("GET", "/nowhere") + bad));
        std::vector<int> statuses;
        for (int i = 0; i < 3; ++i)
            statuses.push_back(statusOf(client.readAnswer()));
        // The bad bytes may already be in the service's buffer while it handles the first two
        // requests, yet they must not cost those their answers. After the 400 the connection
        // closes, as nothing tells where another request would begin.
        EXPECT_EQ(statuses, (std::vector<int> {200, 404, 400}));
        EXPECT_TRUE(client.closedByPeer(30000));
    }
}
