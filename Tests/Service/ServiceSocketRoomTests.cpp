// Room on the built-in service's socket, where every peer is the owner: at the connection limit
// a connection that waits for its next request gives way to a new one first, then one whose
// request is stuck (half a head, a body that never comes or trickles); a request the service
// carried out keeps its connection until its answer is sent. And every signal that ends the
// service removes its socket.

#include "ServiceTesting.h"

#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <deque>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace ServiceTesting;

namespace {

// A limit of `connections` and no timeout that ends a connection: room comes from closing
// connections to make it alone.
QStringList limitOnly(int connections)
{
    return {QStringLiteral("--max-connections"), QString::number(connections),
            QStringLiteral("--idle-timeout"),    QStringLiteral("600"),
            QStringLiteral("--request-timeout"), QStringLiteral("600")};
}

// Whether the service closed `fd` within `ms`, with nothing sent on it.
bool closedByService(int fd, int ms)
{
    pollfd wait {fd, POLLIN, 0};
    if (::poll(&wait, 1, ms) <= 0)
        return false;
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

} // namespace

TEST(ServiceOwnerSocket, TheOwnersIdleConnectionsMakeRoomBeforeAnyWithARequestUnderWay)
{
    SocketService service(limitOnly(100));
    ASSERT_TRUE(service.started()) << service.output.toStdString();
    const QByteArray path = QFile::encodeName(service.socketPath);
    const QByteArray token = signInOverSocket(service, "owner@example.com");
    ASSERT_FALSE(token.isEmpty());

    // The two oldest connections carry requests under way: half a head, and a head with half
    // its body.
    const QByteArray halfHead = "GET /v1/sync HTTP/1.1\r\nHost: localhost\r\n";
    const int headOpen = connectToSocket(path);
    ASSERT_GE(headOpen, 0);
    ASSERT_EQ(::send(headOpen, halfHead.constData(), size_t(halfHead.size()), MSG_NOSIGNAL),
              halfHead.size());
    const QByteArray start = ownerHttpRequest(service.secret, "POST", "/v1/auth/email/start",
                                              emailBody("second@example.com"));
    const int bodyOpen = connectToSocket(path);
    ASSERT_GE(bodyOpen, 0);
    ASSERT_EQ(::send(bodyOpen, start.constData(), size_t(start.size() - 4), MSG_NOSIGNAL),
              start.size() - 4);

    // Three times the limit of the owner's connections that never send a request.
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(connectToSocket(path));
        ASSERT_GE(idle.back(), 0) << "connection " << i;
    }
    // Each new connection of the owner is served.
    int answered = 0;
    for (int i = 0; i < 60; ++i) {
        const QByteArray sync = ownerHttpRequest(service.secret, "GET", "/v1/sync", {}, token);
        if (statusOf(exchangeOverSocket(path, sync)) == 200)
            ++answered;
    }
    EXPECT_EQ(answered, 60);

    // Idle ones were closed, at least all beyond the limit, oldest first: the oldest is closed
    // and the newest open.
    std::vector<bool> closed(idle.size(), false);
    const auto closedCount = [&] {
        for (size_t i = 0; i < idle.size(); ++i)
            closed[i] = closed[i] || closedByService(idle[i], 0);
        return std::count(closed.begin(), closed.end(), true);
    };
    EXPECT_TRUE(waitUntil([&] { return closedCount() >= 200; })) << closedCount();
    EXPECT_TRUE(closed.front());
    EXPECT_FALSE(closed.back());

    // The requests under way were left to finish, and are answered.
    const QByteArray sync = ownerHttpRequest(service.secret, "GET", "/v1/sync", {}, token);
    ASSERT_TRUE(sync.startsWith(halfHead));
    EXPECT_EQ(statusOf(exchangeOn(headOpen, sync.mid(halfHead.size()))), 200);
    const QByteArray codeAnswer = exchangeOn(bodyOpen, start.right(4));
    EXPECT_EQ(statusOf(codeAnswer), 200);
    EXPECT_TRUE(bodyOf(codeAnswer).contains("localCode"));
    for (const int fd : idle)
        ::close(fd);
    ::close(headOpen);
    ::close(bodyOpen);
}

namespace {

// A request of the application on a connection of its own: the status of its answer (0: closed
// unanswered).
int applicationRequest(const SocketService &service, const QByteArray &token)
{
    return statusOf(exchangeOverSocket(
        service.path(), ownerHttpRequest(service.secret, "GET", "/v1/sync", {}, token)));
}

// The same request kept alive: without "Connection: close".
QByteArray keptAlive(QByteArray request)
{
    return request.replace("Connection: close\r\n", "");
}

// What the service sent first on `fd` (10 s at most).
QByteArray firstBytes(int fd)
{
    pollfd wait {fd, POLLIN, 0};
    char buffer[512];
    const ssize_t got = ::poll(&wait, 1, 10000) > 0 ? ::recv(fd, buffer, sizeof buffer, 0) : 0;
    return QByteArray(buffer, std::max<ssize_t>(got, 0));
}

bool sendAll(int fd, const QByteArray &data)
{
    return ::send(fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL) == data.size();
}

} // namespace

TEST(ServiceOwnerSocket, RequestsStuckHalfWayGiveWayToTheApplicationsNewOnes)
{
    SocketService service(limitOnly(100));
    ASSERT_TRUE(service.started()) << service.output.toStdString();
    const QByteArray token = signInOverSocket(service, "owner@example.com");
    ASSERT_FALSE(token.isEmpty());

    // The whole limit held by the owner's requests that never finish: half a head, a head that
    // waits for 100 Continue and never sends its body, and a head and a body that trickle.
    QByteArray padded = emailBody("stuck@example.com");
    padded += QByteArray(400, ' ');
    enum Kind { halfHead, noBody, trickledHead, trickledBody };
    struct Stuck
    {
        int fd;
        Kind kind;
        QByteArray request; // each with a proof of its own: a proof is taken once
        qsizetype sent;
    };
    std::vector<Stuck> stuck;
    for (int i = 0; i < 100; ++i) {
        const auto kind = Kind(i % 4);
        QByteArray request
            = ownerHttpRequest(service.secret, "POST", "/v1/auth/email/start", padded);
        const qsizetype bodyAt = request.indexOf("\r\n\r\n") + 4;
        if (kind == noBody)
            request = request.left(bodyAt).replace("Content-Type:",
                                                   "Expect: 100-continue\r\nContent-Type:");
        const qsizetype sent
            = kind == noBody ? request.size() : (kind == trickledBody ? bodyAt + 1 : 20);
        const int fd = connectToSocket(service.path());
        ASSERT_GE(fd, 0) << "connection " << i;
        ASSERT_TRUE(sendAll(fd, request.left(sent)));
        stuck.push_back({fd, kind, request, sent});
    }
    // The heads that wait for their body passed the door: the requests are under way.
    for (const Stuck &one : stuck)
        if (one.kind == noBody) {
            const QByteArray answer = firstBytes(one.fd);
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 100 Continue")) << answer.toStdString();
        }

    // Each request of the application is answered, each on a new connection, while the
    // trickling ones move a byte between them.
    int answered = 0;
    for (int round = 0; round < 30; ++round) {
        for (Stuck &one : stuck)
            if ((one.kind == trickledHead || one.kind == trickledBody)
                && sendAll(one.fd, one.request.mid(one.sent, 1)))
                ++one.sent;
        answered += applicationRequest(service, token) == 200 ? 1 : 0;
    }
    EXPECT_EQ(answered, 30);
    for (const Stuck &one : stuck)
        ::close(one.fd);
}

TEST(ServiceOwnerSocket, ACutNeverTakesTheAnswerOfARequestTheServiceCarriedOut)
{
    SocketService service(limitOnly(12));
    ASSERT_TRUE(service.started()) << service.output.toStdString();
    constexpr int writers = 6;
    constexpr int rounds = 150;
    std::vector<QByteArray> tokens;
    for (int i = 0; i < writers; ++i) {
        tokens.push_back(
            signInOverSocket(service, ("writer" + std::to_string(i) + "@example.com").c_str()));
        ASSERT_FALSE(tokens.back().isEmpty());
    }

    // A crowd of new connections all the while, each holding half a head: at the limit every
    // one of them cuts a connection between requests (a writer's, maybe just as it sends its
    // next write), else the stalest of the crowd.
    std::atomic<bool> writing {true};
    std::thread crowd([&] {
        std::deque<int> open;
        while (writing) {
            const int fd = connectToSocket(service.path());
            if (fd >= 0 && sendAll(fd, "PUT /v1/sync HTTP/1.1\r\nHost: local"))
                open.push_back(fd);
            while (open.size() > 30) {
                ::close(open.front());
                open.pop_front();
            }
        }
        for (const int fd : open)
            ::close(fd);
    });

    // Writers on connections kept alive, each on its own account: a write closed unanswered is
    // looked up: stored, it was carried out and its answer lost.
    struct Tally
    {
        int stored = 0;
        int cut = 0;
        int lostAnswers = 0;
        int other = 0;
    };
    std::vector<Tally> tallies(writers);
    const auto storedVersion = [&](const QByteArray &token) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const Json state
                = Json::parse(bodyOf(exchangeOverSocket(service.path(),
                                                        ownerHttpRequest(service.secret, "GET",
                                                                         "/v1/sync", {}, token)))
                                  .toStdString(),
                              nullptr, false);
            if (state.is_object() && state.contains("version"))
                return state["version"].get<qint64>();
        }
        return qint64(-1);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i)
        threads.emplace_back([&, i] {
            Tally &tally = tallies[size_t(i)];
            qint64 version = 0;
            std::unique_ptr<RawConnection> connection;
            for (int round = 0; round < rounds; ++round) {
                if (!connection)
                    connection = RawConnection::toSocket(service.path());
                const Json words {{"w" + std::to_string(round), {{"live", true}, {"at", 1}}}};
                const QByteArray body = QByteArray::fromStdString(
                    Json {{"version", version}, {"document", {{"words", words}}}}.dump());
                const QByteArray answer
                    = connection->sendExactly(keptAlive(ownerHttpRequest(
                          service.secret, "PUT", "/v1/sync", body, tokens[size_t(i)])))
                    ? connection->readAnswer(30000)
                    : QByteArray();
                const int status = statusOf(answer);
                if (status == 200) {
                    ++tally.stored;
                    version = Json::parse(bodyOf(answer).toStdString())["version"].get<qint64>();
                    continue;
                }
                connection.reset();
                if (status != 0) {
                    ++tally.other;
                    continue;
                }
                ++tally.cut;
                const qint64 stored = storedVersion(tokens[size_t(i)]);
                if (stored != version)
                    ++tally.lostAnswers;
                version = stored;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    writing = false;
    crowd.join();
    Tally all;
    for (const Tally &tally : tallies) {
        all.stored += tally.stored;
        all.cut += tally.cut;
        all.lostAnswers += tally.lostAnswers;
        all.other += tally.other;
    }
    std::printf("%d writes stored, %d cut before they were carried out, %d other answers\n",
                all.stored, all.cut, all.other);
    EXPECT_EQ(all.lostAnswers, 0);
    EXPECT_EQ(all.other, 0);
    EXPECT_EQ(all.stored + all.cut, writers * rounds);
    // The writers were cut while they wrote: the race was run.
    EXPECT_GT(all.cut, 0);
}

TEST(ServiceOwnerSocket, EverySignalThatEndsTheServiceRemovesItsSocket)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) {
        SCOPED_TRACE(signal);
        SocketService service;
        ASSERT_TRUE(service.started()) << service.output.toStdString();
        ASSERT_EQ(::kill(pid_t(service.process.processId()), signal), 0);
        ASSERT_TRUE(service.process.waitForFinished(30000));
        EXPECT_EQ(service.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(service.process.exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(service.socketPath));
    }
}
