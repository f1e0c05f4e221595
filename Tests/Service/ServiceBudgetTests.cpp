// The bytes the service holds under clients that would take them all: in public mode, anonymous
// clients dripping bodies no account stands behind, a few addresses or one account holding what
// they may, and many large bodies at once whose parse would outgrow what the service holds.

#include "BodyShares.h"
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

// A service in public mode (it mails its codes, to `sink`) on 127.0.0.1.
ServiceConfig publicConfig(const QString &folder, const SmtpSink &sink)
{
    ServiceConfig config = testConfig(folder);
    config.smtpURL = QStringLiteral("smtp://127.0.0.1:%1").arg(sink.port());
    config.smtpStartTLS = false;
    return config;
}

// Opens `count` connections (from `source`), each sending `head` and the first byte of its body
// and then nothing: the drips. Waits until `refused` of them were answered 503 at once, and gives
// how many were.
std::size_t drip(std::vector<std::unique_ptr<RawConnection>> &drips, quint16 port,
                 const QByteArray &source, const QByteArray &head, int count, std::size_t refused)
{
    const std::size_t first = drips.size();
    for (int i = 0; i < count; ++i) {
        drips.push_back(std::make_unique<RawConnection>(port, source));
        drips.back()->sendExactly(head + "{");
    }
    std::vector<bool> answered(drips.size(), false);
    std::size_t busy = 0;
    waitUntil(
        [&] {
            for (std::size_t i = first; i < drips.size(); ++i)
                if (!answered[i] && drips[i]->answerStarted(1)) {
                    answered[i] = true;
                    busy += statusOf(drips[i]->readAnswer(1000)) == 503;
                }
            return busy >= refused;
        },
        30000);
    return busy;
}

} // namespace

TEST(BodyShares, AnAddressGroupAndAnAccountHoldNoMoreThanTheirShare)
{
    struct Group
    {
        const char *address;
        const char *group;
    };
    for (const Group &g :
         {Group {"203.0.113.7", "203.0.113.7"}, Group {"::ffff:203.0.113.7", "203.0.113.7"},
          Group {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
          Group {"2001:db8:1:2:ffff:1:2:3", "2001:db8:1:2::/64"},
          Group {"2001:db8:1:3::1", "2001:db8:1:3::/64"}, Group {"local", "local"}})
        EXPECT_EQ(BodyShares::addressGroup(QString::fromLatin1(g.address)),
                  QString::fromLatin1(g.group))
            << g.address;

    const ServiceLimits limits;
    const qint64 signIn = limits.otherBodyBytes;
    BodyShares shares(limits);
    // One address holds a small part of the anonymous share; 32 of them hold it all.
    const qint64 perAddress = limits.anonymousHeldBytesPerAddress();
    EXPECT_EQ(perAddress * 32, limits.anonymousHeldBytes());
    for (qint64 held = 0; held + signIn <= perAddress; held += signIn)
        EXPECT_TRUE(shares.holdAnonymous(QStringLiteral("a"), signIn));
    EXPECT_FALSE(shares.holdAnonymous(QStringLiteral("a"), signIn));
    EXPECT_TRUE(shares.holdAnonymous(QStringLiteral("b"), signIn));
    shares.releaseAnonymous(QStringLiteral("a"), signIn);
    EXPECT_TRUE(shares.holdAnonymous(QStringLiteral("a"), signIn));
    // One account holds a sixteenth of all.
    const qint64 sync = limits.syncBodyBytes;
    EXPECT_EQ(limits.accountHeldBytes() * 16, limits.heldBytes);
    for (qint64 held = 0; held + sync <= limits.accountHeldBytes(); held += sync)
        EXPECT_TRUE(shares.holdForAccount(1, sync));
    EXPECT_FALSE(shares.holdForAccount(1, sync));
    EXPECT_TRUE(shares.holdForAccount(2, sync));
    shares.releaseForAccount(1, sync);
    EXPECT_TRUE(shares.holdForAccount(1, sync));

    // With the least bytes held, one sign-in body and one sync body still fit.
    ServiceLimits least;
    least.heldBytes = 16 * 1024 * 1024;
    BodyShares small(least);
    EXPECT_TRUE(small.holdAnonymous(QStringLiteral("a"), least.otherBodyBytes));
    EXPECT_FALSE(small.holdAnonymous(QStringLiteral("a"), 1));
    EXPECT_TRUE(small.holdForAccount(1, least.syncBodyBytes));
    EXPECT_FALSE(small.holdForAccount(1, 1));
}

TEST(ServiceBudget, FourAddressesHoldingTheirShareLeaveSignInToOthers)
{
    SmtpSink sink;
    QTemporaryDir folder;
    const ServiceConfig config = publicConfig(folder.path(), sink);
    ThreadedService service(config);
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    // Each address as many sign-in bodies of the largest size as its share holds, and three
    // more, each dripping.
    const qint64 bodyBytes = config.limits.otherBodyBytes;
    const int held = int(config.limits.anonymousHeldBytesPerAddress() / bodyBytes);
    std::vector<std::unique_ptr<RawConnection>> drips;
    for (const QByteArray source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        SCOPED_TRACE(source.toStdString());
        const std::size_t busy = drip(drips, service.port(), source,
                                      head("POST", "/v1/auth/email/start", bodyBytes), held + 3, 3);
        EXPECT_EQ(busy, 3u);
    }
    // Another address signs in meanwhile.
    QNetworkAccessManager network;
    EXPECT_FALSE(
        signInByMail(network, service, sink, QStringLiteral("next@example.com")).isEmpty());
    // The four still hold their share: one more of theirs is refused.
    EXPECT_EQ(drip(drips, service.port(), "127.0.0.2",
                   head("POST", "/v1/auth/email/start", bodyBytes), 1, 1),
              1u);
}

TEST(ServiceBudget, OneAccountsSixtyFourDripsLeaveAnotherAccountsSyncItsRoom)
{
    SmtpSink sink;
    QTemporaryDir folder;
    const ServiceConfig config = publicConfig(folder.path(), sink);
    ThreadedService service(config);
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    QNetworkAccessManager network;
    const QString heavy = signInByMail(network, service, sink, QStringLiteral("heavy@example.com"));
    const QString other = signInByMail(network, service, sink, QStringLiteral("other@example.com"));
    ASSERT_FALSE(heavy.isEmpty());
    ASSERT_FALSE(other.isEmpty());

    // One account declares 64 sync bodies of the largest size and drips them: it holds its
    // share, and the rest are refused for later from their heads.
    const qint64 sync = config.limits.syncBodyBytes;
    const auto held = std::size_t(config.limits.accountHeldBytes() / sync);
    std::vector<std::unique_ptr<RawConnection>> drips;
    const std::size_t busy = drip(drips, service.port(), {},
                                  head("PUT", "/v1/sync", sync, bearer(heavy)), 64, 64 - held);
    EXPECT_EQ(busy, 64 - held);

    // Meanwhile another account's sync is held and stored.
    const QByteArray document = QByteArray::fromStdString(
        Json {{"version", 0}, {"document", {{"notes", std::string(1 << 20, 'n')}}}}.dump());
    RawConnection writer(service.port());
    ASSERT_TRUE(
        writer.sendExactly(head("PUT", "/v1/sync", document.size(), bearer(other)) + document));
    const QByteArray written = writer.readAnswer(30000);
    EXPECT_EQ(statusOf(written), 200) << written.toStdString();
}

TEST(ServiceBudget, SeventyDrippingAnonymousClientsLeaveAnAccountsSyncItsRoom)
{
    SmtpSink sink;
    QTemporaryDir folder;
    const ServiceConfig config = publicConfig(folder.path(), sink);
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
