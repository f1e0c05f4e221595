// The code by e-mail: a service that mails sends it through libcurl's SMTP to the configured
// server (here a sink on 127.0.0.1) and never hands it back in the answer.

#include "ServiceMailer.h"
#include "ServiceTesting.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <algorithm>
#include <gtest/gtest.h>

using namespace ServiceTesting;

namespace {

// A service that mails in plain SMTP to a server on this computer that takes the connection
// and never greets, given up after `greetingMs`.
ServiceConfig mailingToSilent(const QTcpServer &silent, int greetingMs)
{
    ServiceConfig config = testConfig({});
    config.smtpURL = QStringLiteral("smtp://127.0.0.1:%1").arg(silent.serverPort());
    config.smtpStartTLS = false;
    config.smtpGreetingMs = greetingMs;
    config.smtpTotalMs = std::max(config.smtpTotalMs, greetingMs);
    return config;
}

} // namespace

TEST(ServiceMail, TheCodeGoesByMailAndNotInTheAnswer)
{
    SmtpSink sink;
    ServiceConfig config = testConfig({});
    config.smtpURL = QStringLiteral("smtp://127.0.0.1:%1").arg(sink.port());
    config.smtpStartTLS = false; // the sink speaks plain SMTP on this computer only
    config.smtpFrom = QStringLiteral("Parlo <codes@parlo.example>");
    LocalService service(config);
    ASSERT_TRUE(service.started());

    const Answer answer = service.call("POST", QStringLiteral("v1/auth/email/start"), std::nullopt,
                                       R"({"email":"mailed@example.com"})");
    EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
    EXPECT_EQ(answer.json(), Json::object()); // no "localCode"
    ASSERT_EQ(sink.mails.size(), 1u);
    const SmtpSink::Mail &mail = sink.mails.front();
    EXPECT_EQ(mail.from, "<codes@parlo.example>");
    ASSERT_EQ(mail.to.size(), 1u);
    EXPECT_EQ(mail.to.front(), "<mailed@example.com>");
    EXPECT_TRUE(mail.data.contains("Subject: Your Parlo sign-in code\r\n"));
    EXPECT_TRUE(mail.data.contains("To: mailed@example.com\r\n"));
    const auto match = QRegularExpression(QStringLiteral("is ([0-9]{6})\\."))
                           .match(QString::fromUtf8(mail.data));
    ASSERT_TRUE(match.hasMatch()) << mail.data.toStdString();

    const Answer signedIn
        = service.call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                       QByteArray::fromStdString(Json {{"email", "mailed@example.com"},
                                                       {"code", match.captured(1).toStdString()}}
                                                     .dump()));
    EXPECT_EQ(signedIn.status, 200);
}

TEST(ServiceMail, StartTlsIsRequiredUnlessSwitchedOff)
{
    SmtpSink sink;
    ServiceConfig config = testConfig({});
    config.smtpURL = QStringLiteral("smtp://127.0.0.1:%1").arg(sink.port());
    LocalService service(config);
    ASSERT_TRUE(service.started());
    const Answer answer = service.call("POST", QStringLiteral("v1/auth/email/start"), std::nullopt,
                                       R"({"email":"tls@example.com"})");
    EXPECT_EQ(answer.status, 502);
    EXPECT_TRUE(answer.refusal("mail_failed")) << answer.body.toStdString();
    EXPECT_TRUE(sink.sawStartTLS);
    EXPECT_TRUE(sink.mails.empty());
}

TEST(ServiceMail, AServerThatIsNotThereFailsClearly)
{
    ServiceConfig config = testConfig({});
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    config.smtpURL = QStringLiteral("smtp://127.0.0.1:%1").arg(port);
    config.smtpStartTLS = false;
    EXPECT_FALSE(
        ServiceMailer::sendCode(config, QStringLiteral("a@example.com"), QStringLiteral("123456"))
            .isEmpty());
}

TEST(ServiceMail, ACodeCountsOnlyOnceTheMailServerTakesIt)
{
    SmtpSink sink;
    sink.refuse = true;
    ServiceConfig config = testConfig({});
    config.smtpURL = QStringLiteral("smtp://127.0.0.1:%1").arg(sink.port());
    config.smtpStartTLS = false;
    config.codesPerEmailPerHour = 5;
    LocalService service(config);
    ASSERT_TRUE(service.started());
    const auto ask = [&] {
        return service.call("POST", QStringLiteral("v1/auth/email/start"), std::nullopt,
                            R"({"email":"unlucky@example.com"})");
    };
    for (int attempt = 0; attempt < 7; ++attempt) {
        const Answer failed = ask();
        EXPECT_EQ(failed.status, 502) << attempt;
        EXPECT_TRUE(failed.refusal("mail_failed")) << failed.body.toStdString();
    }
    // Nothing was counted and no code waits: the next mail that goes out is the first.
    sink.refuse = false;
    for (int attempt = 0; attempt < 5; ++attempt)
        EXPECT_EQ(ask().status, 200) << attempt;
    EXPECT_EQ(ask().status, 429);
    EXPECT_EQ(sink.mails.size(), 5u);
}

TEST(ServiceMail, AServerThatNeverGreetsIsGivenUpAtTheBound)
{
    // Takes the connection and says nothing.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const ServiceConfig config = mailingToSilent(silent, 300);
    const QString error = ServiceMailer::sendCode(config, QStringLiteral("a@example.com"),
                                                  QStringLiteral("123456"));
    EXPECT_TRUE(error.contains(QStringLiteral("did not answer in time"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("123456")));

    // Through the service: a clear refusal, and the request does not count.
    LocalService service(config);
    ASSERT_TRUE(service.started());
    const Answer answer = service.call("POST", QStringLiteral("v1/auth/email/start"), std::nullopt,
                                       R"({"email":"silent@example.com"})");
    EXPECT_EQ(answer.status, 502);
    EXPECT_TRUE(answer.refusal("mail_failed")) << answer.body.toStdString();
}

TEST(ServiceMail, AServiceEndedWhileAMailWaitsGivesTheMailUpAndLeavesNoClientWaiting)
{
    // Takes the connection and never greets: the mail would wait on it for a minute.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    auto service = std::make_unique<LocalService>(mailingToSilent(silent, 60000));
    ASSERT_TRUE(service->started()) << service->error().toStdString();
    RawConnection client(service->service().port());
    const QByteArray body = R"({"email":"waiting@example.com"})";
    ASSERT_TRUE(client.send("POST /v1/auth/email/start HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\nContent-Length: "
                            + QByteArray::number(body.size()) + "\r\n\r\n" + body));
    QTcpSocket *mail = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        if (!mail)
            mail = silent.nextPendingConnection();
        return mail != nullptr;
    }));

    // Ended while the mail waits for the server's greeting: nothing of the service may run on
    // after it (its mail thread once posted to a service already gone).
    service.reset();
    // Its client is told the service stopped, where the library still sent that before it
    // closed, and is never left waiting.
    const QByteArray answer = client.readAnswer();
    EXPECT_TRUE(answer.isEmpty() || bodyOf(answer).contains("\"stopping\""))
        << answer.toStdString();
    EXPECT_TRUE(client.closedByPeer(15000));
    EXPECT_TRUE(waitUntil([&] { return mail->state() == QAbstractSocket::UnconnectedState; }))
        << "the mail was still waiting on the server after the service ended";
}

TEST(ServiceMail, PlainSmtpIsOnlyForAServerOnThisComputer)
{
    struct Row
    {
        const char *url;
        bool accepted;
    };
    for (const Row &row : std::vector<Row> {{"smtp://127.0.0.1:25", true},
                                            {"smtp://localhost:2525", true},
                                            {"smtp://[::1]:25", true},
                                            {"smtp://mail.example.com:587", false},
                                            {"smtp://192.0.2.7:25", false}}) {
        const auto parsed
            = ServiceConfig::parse({QStringLiteral("--smtp-url"), QString::fromLatin1(row.url),
                                    QStringLiteral("--smtp-starttls"), QStringLiteral("false")});
        EXPECT_EQ(std::holds_alternative<ServiceConfig>(parsed), row.accepted) << row.url;
        if (!row.accepted) {
            EXPECT_TRUE(std::get<QString>(parsed).contains(QStringLiteral("plain text")));
        }
    }
    // With STARTTLS (the default) any server will do.
    EXPECT_TRUE(std::holds_alternative<ServiceConfig>(ServiceConfig::parse(
        {QStringLiteral("--smtp-url"), QStringLiteral("smtp://mail.example.com:587")})));
}
