// Sign-in codes on the virtual clock: ten minutes of validity, five tries, limits on requests.

#include "ServiceTesting.h"

#include <gtest/gtest.h>

using namespace ServiceTesting;

namespace {

QByteArray finishBody(const QString &email, const QString &code)
{
    return QByteArray::fromStdString(
        Json {{"email", email.toStdString()}, {"code", code.toStdString()}}.dump());
}

QString wrongCode(const QString &code)
{
    return QStringLiteral("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QLatin1Char('0'));
}

} // namespace

TEST(ServiceCodes, ACodeIsGoodForTenMinutes)
{
    LocalService service;
    ASSERT_TRUE(service.started());
    const QString email = QStringLiteral("clock@example.com");
    QString code = service.askCode(email);
    service.clock.advance(10 * 60 * 1000 - 1);
    EXPECT_EQ(service.call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                           finishBody(email, code))
                  .status,
              200);

    code = service.askCode(email);
    service.clock.advance(10 * 60 * 1000);
    const Answer late = service.call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                                     finishBody(email, code));
    EXPECT_EQ(late.status, 400);
    EXPECT_TRUE(late.refusal("code_expired")) << late.body.toStdString();
    // An expired code is gone.
    EXPECT_TRUE(service.call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                             finishBody(email, code))
                    .refusal("no_code"));
}

TEST(ServiceCodes, FiveWrongTriesUseTheCodeUp)
{
    LocalService service;
    ASSERT_TRUE(service.started());
    const QString email = QStringLiteral("tries@example.com");
    const QString code = service.askCode(email);
    for (int attempt = 1; attempt <= 4; ++attempt) {
        const Answer wrong = service.call("POST", QStringLiteral("v1/auth/email/finish"),
                                          std::nullopt, finishBody(email, wrongCode(code)));
        EXPECT_TRUE(wrong.refusal("invalid_code")) << attempt;
    }
    const Answer fifth = service.call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                                      finishBody(email, wrongCode(code)));
    EXPECT_TRUE(fifth.refusal("too_many_tries")) << fifth.body.toStdString();
    const Answer right = service.call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                                      finishBody(email, code));
    EXPECT_EQ(right.status, 400);
    EXPECT_TRUE(right.refusal("no_code"));
    // Four wrong tries leave the right code good.
    const QString next = service.askCode(email);
    for (int attempt = 1; attempt <= 4; ++attempt)
        service.call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                     finishBody(email, wrongCode(next)));
    EXPECT_EQ(service.call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                           finishBody(email, next))
                  .status,
              200);
}

TEST(ServiceCodes, ANewCodeReplacesTheOldOne)
{
    LocalService service;
    ASSERT_TRUE(service.started());
    const QString email = QStringLiteral("replace@example.com");
    const QString old = service.askCode(email);
    QString fresh;
    do
        fresh = service.askCode(email);
    while (fresh == old);
    EXPECT_TRUE(service.call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                             finishBody(email, old))
                    .refusal("invalid_code"));
    EXPECT_EQ(service.call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                           finishBody(email, fresh))
                  .status,
              200);
}

TEST(ServiceCodes, CodeRequestsAreLimitedPerAddressAndPerEmail)
{
    ServiceConfig config = testConfig({});
    config.codesPerEmailPerHour = 5;
    config.codesPerAddressPerHour = 8;
    LocalService service(config);
    ASSERT_TRUE(service.started());
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(service.askCode(QStringLiteral("limited@example.com")).isEmpty()) << i;
    const Answer sixth = service.call("POST", QStringLiteral("v1/auth/email/start"), std::nullopt,
                                      R"({"email":"limited@example.com"})");
    EXPECT_EQ(sixth.status, 429);
    EXPECT_TRUE(sixth.refusal("too_many_codes"));
    // Other addresses from this client: three more, then the client's limit.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(service.askCode(QStringLiteral("other%1@example.com").arg(i)).isEmpty());
    EXPECT_TRUE(service.askCode(QStringLiteral("other9@example.com")).isEmpty());
    // An hour later both limits have room again.
    service.clock.advance(3600 * 1000 + 1);
    EXPECT_FALSE(service.askCode(QStringLiteral("limited@example.com")).isEmpty());
}

TEST(ServiceCodes, MalformedAddressesAndCodesAreRefused)
{
    LocalService service;
    ASSERT_TRUE(service.started());
    for (const char *email : {"", "no-at-sign", "two@@example.com", "a@b", "a b@example.com",
                              "x@example.com\r\nBcc: y@example.com"}) {
        const Answer answer = service.call(
            "POST", QStringLiteral("v1/auth/email/start"), std::nullopt,
            QByteArray::fromStdString(Json {{"email", email}}.dump()));
        EXPECT_TRUE(answer.refusal("invalid_email")) << email;
    }
    service.askCode(QStringLiteral("shape@example.com"));
    for (const char *code : {"", "12345", "1234567", "abcdef"})
        EXPECT_TRUE(service.call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                                 finishBody(QStringLiteral("shape@example.com"),
                                            QString::fromLatin1(code)))
                        .refusal("invalid_code"))
            << code;
}
