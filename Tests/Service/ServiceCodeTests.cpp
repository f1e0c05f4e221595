// Sign-in codes on the virtual clock: ten minutes of validity, five tries, limits on requests.

#include "ServiceSecrets.h"
#include "ServiceTesting.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace ServiceTesting;

namespace {

// Builds the JSON body that the tests post to v1/auth/email/finish, the second half of a sign-in
// whose first half is askCode. The code travels as a string, not a number, so leading zeros
// survive: "000042" would otherwise arrive as 42.
QByteArray finishBody(const QString &email, const QString &code)
{
    return QByteArray::fromStdString(
        Json {{"email", email.toStdString()}, {"code", code.toStdString()}}.dump());
}

// Adds one to the code, wraps at a million and pads back to six digits, so the result has the
// right shape and still differs: "000041" gives "000042" and "999999" gives "000000". A try with
// it therefore fails on its value and not on its form.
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
    // One millisecond short of the limit, at 599,999 ms, the code still has to work. With the
    // exact 600,000 ms tried further down, this pins the edge: a code is good while its age is
    // below ten minutes, not at it.
    service.clock.advance(10 * 60 * 1000 - 1);
    EXPECT_EQ(service
                  .call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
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
    EXPECT_TRUE(service
                    .call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                          finishBody(email, code))
                    .refusal("no_code"));
}

TEST(ServiceCodes, FiveWrongTriesUseTheCodeUp)
{
    LocalService service;
    ASSERT_TRUE(service.started());
    const QString email = QStringLiteral("tries@example.com");
    const QString code = service.askCode(email);
    // The same wrong code is sent each time, so this also shows that repeated identical guesses
    // count separately. Tries one to four answer invalid_code; the fifth, below, is the one that
    // changes the answer.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        const Answer wrong = service.call("POST", QStringLiteral("v1/auth/email/finish"),
                                          std::nullopt, finishBody(email, wrongCode(code)));
        EXPECT_TRUE(wrong.refusal("invalid_code")) << attempt;
    }
    const Answer fifth = service.call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                                      finishBody(email, wrongCode(code)));
    EXPECT_TRUE(fifth.refusal("too_many_tries")) << fifth.body.toStdString();
    // Even the right code fails now, and with no_code instead of too_many_tries: the fifth miss
    // removed the code, it did not merely block it.
    const Answer right = service.call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                                      finishBody(email, code));
    EXPECT_EQ(right.status, 400);
    EXPECT_TRUE(right.refusal("no_code"));
    // Four wrong tries leave the right code good.
    const QString next = service.askCode(email);
    // The count of tries belongs to the new code. Had the five misses above carried over, the
    // right code could not succeed after these four.
    for (int attempt = 1; attempt <= 4; ++attempt)
        service.call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                     finishBody(email, wrongCode(next)));
    EXPECT_EQ(service
                  .call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                        finishBody(email, next))
                  .status,
              200);
}

TEST(ServiceCodes, ThePendingCodeStaysGoodThroughTheNextOne)
{
    LocalService service;
    ASSERT_TRUE(service.started());
    const QString email = QStringLiteral("replace@example.com");
    std::vector<QString> codes;
    // Asks until three different codes are in hand, because two random codes can be equal. If the
    // first matched a later one, the refusal expected for it below would not come.
    while (codes.size() < 3) {
        const QString code = service.askCode(email);
        if (std::find(codes.begin(), codes.end(), code) == codes.end())
            codes.push_back(code);
    }
    // The third code leaves the second good and the first gone.
    EXPECT_TRUE(service
                    .call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                          finishBody(email, codes[0]))
                    .refusal("invalid_code"));
    // The refused try with the first code just before this leaves the pending ones usable. Of the
    // two still good, the older is used here, so that the last check can show the newer one going
    // with it.
    EXPECT_EQ(service
                  .call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                        finishBody(email, codes[1]))
                  .status,
              200);
    // A code is used once, and with it the other pending one.
    EXPECT_TRUE(service
                    .call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                          finishBody(email, codes[2]))
                    .refusal("no_code"));
}

TEST(ServiceCodes, AFloodSlowsAnAddressDownWithoutLockingItsOwnerOut)
{
    ServiceConfig config = testConfig({});
    // Five codes go out without delay, and the sixth request is the first to be slowed.
    config.codesPerEmailPerHour = 5;
    LocalService service(config);
    ASSERT_TRUE(service.started());
    const QString email = QStringLiteral("flooded@example.com");
    QString owners;
    for (int i = 0; i < 5; ++i) {
        owners = service.askCode(email);
        EXPECT_FALSE(owners.isEmpty()) << i;
    }
    // Posts the request directly because the checks below need the status, the refusal and the
    // retry time, not just a code.
    const auto ask = [&] {
        return service.call("POST", QStringLiteral("v1/auth/email/start"), std::nullopt,
                            R"({"email":"flooded@example.com"})");
    };
    // Each further code waits twice as long as the one before, up to a quarter of an hour.
    for (const int wait : {60, 120, 240, 480, 900, 900}) {
        const Answer slowed = ask();
        EXPECT_EQ(slowed.status, 429);
        EXPECT_TRUE(slowed.refusal("too_many_codes")) << slowed.body.toStdString();
        EXPECT_EQ(slowed.retryAfter, QByteArray::number(wait));
        // Only the first round can check this: the clock has not moved yet, no newer code has
        // pushed this one out, and a code works once. Signing in does not lift the slowdown
        // either, as the request just short of the wait is still refused.
        if (wait == 60) {
            // Meanwhile the code the owner already has is still good.
            EXPECT_EQ(service
                          .call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                                finishBody(email, owners))
                          .status,
                      200);
        }
        // The refused requests do not prolong the wait: after two of them, the request at exactly
        // 60,000 ms still goes through in the first round. That success is what starts the next,
        // longer wait.
        service.clock.advance(qint64(wait) * 1000 - 1);
        EXPECT_EQ(ask().status, 429);
        service.clock.advance(1);
        EXPECT_EQ(ask().status, 200) << wait;
    }
}

TEST(ServiceCodes, CodeRequestsFromOneClientAreLimited)
{
    ServiceConfig config = testConfig({});
    config.codesPerAddressPerHour = 8;
    LocalService service(config);
    ASSERT_TRUE(service.started());
    // Each request names a different address, so the limit per email stays out of play and only
    // the one per client can refuse the ninth.
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(service.askCode(QStringLiteral("other%1@example.com").arg(i)).isEmpty());
    const Answer ninth = service.call("POST", QStringLiteral("v1/auth/email/start"), std::nullopt,
                                      R"({"email":"other9@example.com"})");
    EXPECT_EQ(ninth.status, 429);
    EXPECT_TRUE(ninth.refusal("too_many_codes"));
    // The clock has not moved since the first request, so the full hour remains.
    EXPECT_EQ(ninth.retryAfter, "3600");
    // An hour after the first, the client has room again.
    service.clock.advance(3600 * 1000 + 1);
    EXPECT_FALSE(service.askCode(QStringLiteral("other9@example.com")).isEmpty());
}

TEST(ServiceCodes, CodesAreHashedUnderAKeyOutsideTheDatabase)
{
    QTemporaryDir folder;
    QString code;
    {
        // The services in this test share one folder, and the braces end each before the next
        // opens the same data. The code is declared outside them because a later service has to
        // accept it.
        LocalService first(testConfig(folder.path()));
        ASSERT_TRUE(first.started());
        code = first.askCode(QStringLiteral("keyed@example.com"));
        QFile keyFile(folder.filePath(QStringLiteral("code-key")));
        ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
        const QString keyText = QString::fromLatin1(keyFile.readAll().trimmed());
        EXPECT_EQ(keyText.size(), 64);
        for (const QString &stored : first.store().allTexts())
            EXPECT_FALSE(stored.contains(keyText));
    }
    const QString key = folder.filePath(QStringLiteral("code-key"));
    // Keeps only the group and other bits and expects none set; the owner's bits are not checked.
    EXPECT_EQ(QFile::permissions(key)
                  & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                     | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());

    // A service with another key refuses the database rather than failing every code; one
    // named that is missing is not made.
    QTemporaryDir other;
    ServiceConfig otherKey = testConfig(folder.path());
    otherKey.codeKeyFile = other.filePath(QStringLiteral("another-key"));
    {
        LocalService second(otherKey);
        EXPECT_FALSE(second.started());
        EXPECT_TRUE(second.error().contains(QStringLiteral("--code-key-file")))
            << second.error().toStdString();
        EXPECT_TRUE(second.service().configurationProblem());
        EXPECT_FALSE(QFile::exists(otherKey.codeKeyFile));
    }
    // The file was absent a moment ago, so this call has to make the key. The next start then
    // finds a key that exists but does not fit the database, which gives a different message from
    // a missing file.
    ASSERT_TRUE(
        std::holds_alternative<QByteArray>(ServiceSecrets::loadCodeKey(otherKey.codeKeyFile)));
    {
        LocalService second(otherKey);
        EXPECT_FALSE(second.started());
        EXPECT_TRUE(second.error().contains(QStringLiteral("same --code-key-file")))
            << second.error().toStdString();
        EXPECT_TRUE(second.service().configurationProblem());
    }
    // Under its own key it is good.
    {
        // The code handed out by the first service still signs in, so it outlived the restart, and
        // the two refused starts did not spoil the data.
        LocalService third(testConfig(folder.path()));
        ASSERT_TRUE(third.started());
        EXPECT_EQ(third
                      .call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                            finishBody(QStringLiteral("keyed@example.com"), code))
                      .status,
                  200);
    }

    // A data folder not made yet gets its key too.
    {
        // Two levels of the path are missing, and both have to be made before the key can be
        // written.
        LocalService fresh(testConfig(folder.filePath(QStringLiteral("not/yet"))));
        EXPECT_TRUE(fresh.started()) << fresh.error().toStdString();
        EXPECT_TRUE(QFileInfo::exists(folder.filePath(QStringLiteral("not/yet/code-key"))));
    }

    // A key file that others may read is refused.
    QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    LocalService exposed(testConfig(folder.path()));
    EXPECT_FALSE(exposed.started());
    EXPECT_TRUE(exposed.error().contains(QStringLiteral("chmod 600")))
        << exposed.error().toStdString();
}

TEST(ServiceCodes, MalformedAddressesAndCodesAreRefused)
{
    LocalService service;
    ASSERT_TRUE(service.started());
    for (const char *email : {"", "no-at-sign", "two@@example.com", "a@b", "a b@example.com",
                              "x@example.com\r\nBcc: y@example.com"}) {
        // Dumping through Json escapes the line break in the last address, so the service receives
        // it inside the email value and refuses the address, not a broken body.
        const Answer answer
            = service.call("POST", QStringLiteral("v1/auth/email/start"), std::nullopt,
                           QByteArray::fromStdString(Json {{"email", email}}.dump()));
        EXPECT_TRUE(answer.refusal("invalid_email")) << email;
    }
    // A code must be pending, or the answer below would be no_code. The four bad shapes are empty,
    // too short, too long and not digits, and they stay below the five tries that use a code up.
    service.askCode(QStringLiteral("shape@example.com"));
    for (const char *code : {"", "12345", "1234567", "abcdef"})
        EXPECT_TRUE(
            service
                .call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                      finishBody(QStringLiteral("shape@example.com"), QString::fromLatin1(code)))
                .refusal("invalid_code"))
            << code;
}
