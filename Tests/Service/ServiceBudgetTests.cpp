// The bytes the service holds under clients that would take them all: in public mode, anonymous
// clients dripping bodies no account stands behind, and many large bodies at once whose parse
// would outgrow what the service holds.

#include "ServiceTesting.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>

using namespace ServiceTesting;

namespace {

QByteArray head(const QByteArray &method, const QByteArray &path, qint64 length,
                const QByteArray &extra = {})
{
    return method + ' ' + path
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extra
        + "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

QByteArray bearer(const QString &token)
{
    return "Authorization: Bearer " + token.toUtf8() + "\r\n";
}

// Signs in through a service that mails its codes to `sink`; the token, or empty.
QString signInByMail(QNetworkAccessManager &network, const ThreadedService &service, SmtpSink &sink,
                     const QString &email)
{
    const QByteArray address
        = QByteArray::fromStdString(Json {{"email", email.toStdString()}}.dump());
    if (call(network, "POST", service.url(QStringLiteral("v1/auth/email/start")), std::nullopt,
             address)
            .status
        != 200)
        return {};
    const auto match = QRegularExpression(QStringLiteral("is ([0-9]{6})\\."))
                           .match(QString::fromUtf8(sink.mails.back().data));
    const Answer finished
        = call(network, "POST", service.url(QStringLiteral("v1/auth/email/finish")), std::nullopt,
               QByteArray::fromStdString(
                   Json {{"email", email.toStdString()}, {"code", match.captured(1).toStdString()}}
                       .dump()));
    return QString::fromStdString(finished.json().value("token", std::string()));
}

} // namespace

TEST(ServiceBudget, SeventyDrippingAnonymousClientsLeaveAnAccountsSyncItsRoom)
{
    SmtpSink sink;
    QTemporaryDir folder;
    ServiceConfig config = testConfig(folder.path());
    config.smtpURL = QStringLiteral("smtp://127.0.0.1:%1").arg(sink.port());
    config.smtpStartTLS = false;
    ASSERT_FALSE(config.ownerOnly());
    ThreadedService service(config);
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    QNetworkAccessManager network;
    const QString token = signInByMail(network, service, sink, QStringLiteral("sync@example.com"));
    ASSERT_FALSE(token.isEmpty());

    // From one address: 8 MiB sync bodies without a token and with a forged one, each sent a
    // byte of, and sign-in bodies just under their cap that drip.
    std::vector<std::unique_ptr<RawConnection>> noToken, forged, signIns;
    for (int i = 0; i < 15; ++i) {
        noToken.push_back(std::make_unique<RawConnection>(service.port()));
        ASSERT_TRUE(noToken.back()->sendExactly(head("PUT", "/v1/sync", 8 << 20) + "{"));
        forged.push_back(std::make_unique<RawConnection>(service.port()));
        ASSERT_TRUE(forged.back()->sendExactly(
            head("PUT", "/v1/sync", 8 << 20, bearer(QStringLiteral("forged-%1").arg(i))) + "{"));
    }
    constexpr qint64 signInBytes = 60000;
    for (int i = 0; i < 40; ++i) {
        signIns.push_back(std::make_unique<RawConnection>(service.port()));
        ASSERT_TRUE(
            signIns.back()->sendExactly(head("POST", "/v1/auth/email/start", signInBytes) + "{"));
    }
    // No body is held for a request no account stands behind: refused from its head, and the
    // connection closed, the body never read.
    for (auto *group : {&noToken, &forged})
        for (auto &client : *group) {
            const QByteArray answer = client->readAnswer(30000);
            EXPECT_EQ(statusOf(answer), 401) << answer.toStdString();
            EXPECT_TRUE(client->closedByPeer(30000));
        }
    // Anonymous bodies take a share of their own, and one address a quarter of that.
    const qint64 perAddress = config.limits.anonymousHeldBytesPerAddress();
    const auto refusedForNow = static_cast<std::size_t>(40 - perAddress / signInBytes);
    std::vector<bool> answered(signIns.size(), false);
    std::size_t busy = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            for (std::size_t i = 0; i < signIns.size(); ++i)
                if (!answered[i] && signIns[i]->answerStarted(1)) {
                    answered[i] = true;
                    busy += statusOf(signIns[i]->readAnswer(1000)) == 503;
                }
            return busy >= refusedForNow;
        },
        30000));
    EXPECT_EQ(busy, refusedForNow);
    for (auto &client : signIns)
        client->sendExactly(" "); // a drip

    // Meanwhile the account's sync is held and stored,
    const QByteArray document = QByteArray::fromStdString(
        Json {{"version", 0}, {"document", {{"notes", std::string(1 << 20, 'n')}}}}.dump());
    RawConnection writer(service.port());
    ASSERT_TRUE(
        writer.sendExactly(head("PUT", "/v1/sync", document.size(), bearer(token)) + document));
    const QByteArray written = writer.readAnswer(30000);
    EXPECT_EQ(statusOf(written), 200) << written.toStdString();
    // and an anonymous request from another address still finds its share.
    RawConnection other(service.port(), "127.0.0.2");
    const QByteArray finish = R"({"email":"other@example.com","code":"000000"})";
    ASSERT_TRUE(other.sendExactly(head("POST", "/v1/auth/email/finish", finish.size()) + finish));
    const int otherStatus = statusOf(other.readAnswer(30000));
    EXPECT_NE(otherStatus, 503);
    EXPECT_GE(otherStatus, 400);
}

TEST(ServiceBudget, SixtyFourParallelLargeBodiesStayWithinTheHeldBytesAndStallNobody)
{
    QTemporaryDir folder;
    constexpr qint64 held = 384 * 1024 * 1024;
    ServiceProcess service(folder.path(),
                           {QStringLiteral("--max-held-bytes"), QString::number(held)});
    ASSERT_TRUE(service.started()) << service.output().toStdString();
    QNetworkAccessManager network;
    const QString base = service.url({});
    const auto signIn = [&](const QString &email) { return signInAt(network, base, email); };
    // One account writes them all (a program has only so many codes an hour), another reads.
    constexpr int heavy = 64;
    const QString writer = signIn(QStringLiteral("heavy@example.com"));
    ASSERT_FALSE(writer.isEmpty());
    const QString light = signIn(QStringLiteral("light@example.com"));
    ASSERT_FALSE(light.isEmpty());
    const qint64 before = service.residentBytes();

    // 8 MB of empty objects each: the parse takes far more memory than the text.
    QByteArray objects = "{\"version\":0,\"document\":{\"a\":[{}";
    while (objects.size() < 8 * 1000 * 1000 - 16)
        objects += ",{}";
    objects += "]}}";
    std::vector<int> statuses(heavy, 0);
    std::vector<std::thread> senders;
    for (int i = 0; i < heavy; ++i)
        senders.emplace_back([&, i] {
            RawConnection client(service.port());
            if (client.send(head("PUT", "/v1/sync", objects.size(), bearer(writer)))
                && client.sendExactly(objects, 120000))
                statuses[i] = statusOf(client.readAnswer(120000));
            else
                statuses[i] = statusOf(client.readAnswer(1000));
        });
    // Another account, meanwhile, is answered in about the time of its own request.
    QElapsedTimer waited;
    waited.start();
    RawConnection reader(service.port());
    ASSERT_TRUE(
        reader.send("GET /v1/sync HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer(light) + "\r\n"));
    EXPECT_EQ(statusOf(reader.readAnswer(120000)), 200);
    const qint64 readerMs = waited.elapsed();
    for (std::thread &sender : senders)
        sender.join();
    const qint64 peak = service.peakResidentBytes();
    const auto stored = std::count(statuses.begin(), statuses.end(), 200);
    const auto busy = std::count(statuses.begin(), statuses.end(), 503);
    // Each after the first finds the version moved on.
    const auto conflicts = std::count(statuses.begin(), statuses.end(), 409);
    std::cout << "another account answered after " << readerMs << " ms; " << stored << " stored, "
              << busy << " busy; peak RSS " << peak / (1024 * 1024) << " MiB ("
              << before / (1024 * 1024) << " MiB before)\n";
    RecordProperty("otherAccountMs", int(readerMs));
    RecordProperty("peakMiB", int(peak / (1024 * 1024)));
    // Each is stored, answered with the newer version or refused for later; none is lost to a
    // closed connection.
    EXPECT_EQ(stored + conflicts + busy, heavy);
    EXPECT_LE(stored, 1);
    // Once they are done, the same body finds room for its parse.
    RawConnection last(service.port());
    ASSERT_TRUE(last.send(head("PUT", "/v1/sync", objects.size(), bearer(writer)))
                && last.sendExactly(objects, 120000));
    EXPECT_EQ(statusOf(last.readAnswer(120000)), stored == 0 ? 200 : 409);
    // Bodies and their parses stay within the bytes held; beside them and what the service had
    // before, only what is not counted: a written document's text, SQLite's cache, the
    // allocator's rounding.
    EXPECT_LT(peak, before + held + 160 * 1024 * 1024);
    EXPECT_EQ(service.terminate(), 0);
}
