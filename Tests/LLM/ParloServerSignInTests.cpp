/*
 * Checks the sign-in calls of ParloServer against a fake service. In a web sign-in the browser's
 * start address carries a challenge, the service redirects back with a result, and the client
 * trades that result and the matching verifier for a session. In an e-mail sign-in a code is sent
 * first and then traded in the same way. Both trades give the same kind of answer, and a token
 * already held travels in the request body, not in a header. The remaining tests cover the random
 * source, the reading of answers and the addresses that may not be used.
 */
#include "ParloServerTesting.h"

#include "Support/Hashing.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>

using namespace AsyncTesting;

namespace {

using Secret = ParloServer::SignInSecret;
using Context = ParloServer::SignInContext;
using SignedIn = ParloServer::SignedIn;
using Status = ParloServer::Status;

// Accepts 64 lower-case digits, the text form of 32 bytes; capital letters do not match.
bool isHex64(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(text).hasMatch();
}

// Lists the names in the order in which the object iterates them, so that a test can check which
// fields were sent without knowing their values.
QStringList keys(const Json &object)
{
    QStringList names;
    for (auto it = object.begin(); it != object.end(); ++it)
        names.append(QString::fromStdString(it.key()));
    return names;
}

class ParloServerSignInTest : public ParloServerTest
{
protected:
    // What the browser is sent back to after the start address: the service's redirect.
    QUrl callbackOf(const QUrl &start)
    {
        // The redirect has to be read, not followed: it leads to a parlo: address, which is meant
        // for the app and not for a web request.
        QNetworkRequest request(start);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        const Async::LaterPtr<QNetworkReply> reply(network->get(request));
        EXPECT_TRUE(runUntil([&] { return reply->isFinished(); }));
        // The header holds percent-encoded bytes, so it is parsed as such and decoded later, item
        // by item.
        return QUrl::fromEncoded(reply->rawHeader("Location"));
    }
    // A missing item gives an empty text, the same as an empty one; where the difference matters,
    // a test asks hasQueryItem().
    static QString item(const QUrl &url, const QString &name)
    {
        return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded);
    }

    // A web sign-in up to the finish: the secret and the result handed back.
    std::pair<Secret, QString> startWebSignIn(ParloServer::Provider provider)
    {
        // Only the challenge goes into the address. The verifier stays in the returned secret,
        // because the finish needs it to prove that both steps belong together.
        const Secret secret;
        const auto start = server().signInURL(provider, secret.challenge);
        EXPECT_TRUE(start);
        const QUrl callback = callbackOf(*start);
        EXPECT_EQ(callback.scheme(), QStringLiteral("parlo"));
        return {secret, item(callback, QStringLiteral("result"))};
    }

    // Sign-in requests never carry the session token in a header.
    void expectNoAuthorizationHeader() const
    {
        for (const auto &request : fake.received())
            EXPECT_FALSE(request.hasHeader("Authorization")) << request.path.toStdString();
    }
};

TEST(ParloServerSignInSecret, VerifierAndChallengeArePairedHexText)
{
    const Secret first;
    const Secret second;
    EXPECT_TRUE(isHex64(first.verifier));
    EXPECT_TRUE(isHex64(first.challenge));
    // The hash is taken over the verifier's hex text, not over the bytes behind it. Both sides
    // have to agree on this for a sign-in to be accepted.
    EXPECT_EQ(first.challenge, Hashing::sha256(first.verifier));
    EXPECT_NE(first.verifier, second.verifier);

    // A fixed source shows the byte order and the zero padding.
    const Secret fixed([](std::span<unsigned char> bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i);
        return true;
    });
    // The source fills in 0, 1, 2 and so on up to 31. Byte 5 must appear as "05", and the last
    // three, 29 to 31, as "1d1e1f".
    EXPECT_TRUE(fixed.verifier.startsWith(QStringLiteral("000102030405")));
    EXPECT_TRUE(fixed.verifier.endsWith(QStringLiteral("1d1e1f")));
}

TEST(ParloServerSignInSecret, AFailingRandomSourceFailsTheSignIn)
{
    try {
        // The constructor itself throws when the source reports failure, so no half-made secret
        // can be used. The line below is reached only if it does not.
        const Secret secret([](std::span<unsigned char>) { return false; });
        ADD_FAILURE() << "a secret was made without random bytes: "
                      << secret.verifier.toStdString();
    } catch (const SecureRandomError &error) {
        EXPECT_EQ(error.description(),
                  QStringLiteral("The system's secure random source failed, so sign-in can't "
                                 "start. Try again."));
    }
}

TEST(ParloServerSignInContext, FieldsHoldTheTokenOnlyWhenPresent)
{
    EXPECT_TRUE(Context {}.fields().isEmpty());
    // Presence counts, not content: a token that is set but holds a null text still gives a field.
    EXPECT_EQ(Context {QString()}.fields(), (QMap<QString, QString> {{"token", QString()}}));
    EXPECT_EQ(Context {QStringLiteral("t")}.fields(), (QMap<QString, QString> {{"token", "t"}}));
}

TEST_F(ParloServerSignInTest, StartAddressCarriesOnlyTheChallenge)
{
    const QString challenge(64, QLatin1Char('a'));
    // A base address with or without a closing slash must give the same path, without a doubled
    // slash.
    for (const QString &base : {QStringLiteral("/parlo"), QStringLiteral("/parlo/")}) {
        const auto start = server(base).signInURL(ParloServer::Provider::apple, challenge);
        ASSERT_TRUE(start);
        EXPECT_EQ(start->path(), QStringLiteral("/parlo/v1/auth/apple/start"));
        const QUrlQuery query(*start);
        // Exactly one item: nothing besides the challenge may show up in an address that the
        // browser opens.
        ASSERT_EQ(query.queryItems().size(), 1);
        EXPECT_EQ(query.queryItemValue(QStringLiteral("challenge")), challenge);
    }
    const auto google = server(QUrl("https://api.example.com"))
                            .signInURL(ParloServer::Provider::google, challenge);
    ASSERT_TRUE(google);
    EXPECT_EQ(google->toString(),
              QStringLiteral("https://api.example.com/v1/auth/google/start?challenge=")
                  + challenge);
    // An address that may not carry a sign-in gives none.
    EXPECT_FALSE(
        server(QUrl("http://api.example.com")).signInURL(ParloServer::Provider::google, challenge));
    // This text has neither a scheme nor a host, so it gives no start address either.
    EXPECT_FALSE(
        server(QUrl("not an address")).signInURL(ParloServer::Provider::google, challenge));
}

TEST_F(ParloServerSignInTest, ProvidersAreReadWithoutAToken)
{
    // The unknown "sms" is ignored. The expected value below lists Apple, Google and e-mail in
    // this order.
    fake.providers = Json {{"apple", false}, {"google", true}, {"email", true}, {"sms", true}};
    auto outcome = finish(server().signInProviders());
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    EXPECT_EQ(*outcome->value, (ParloServer::Providers {false, true, true}));
    EXPECT_EQ(fake.received().back().path, QStringLiteral("/v1/auth/providers"));

    // Without "email" the answer is refused: a missing provider is not read as one that is
    // switched off.
    fake.providers = Json {{"apple", true}, {"google", true}};
    EXPECT_TRUE(finish(server().signInProviders())->failedWith<DecodingError>());
    expectNoAuthorizationHeader();
}

TEST_F(ParloServerSignInTest, WebSignInTradesTheResultAndVerifierForASession)
{
    const auto [secret, result] = startWebSignIn(ParloServer::Provider::google);
    ASSERT_FALSE(result.isEmpty());

    // The result comes from the redirect and the verifier from the secret whose challenge started
    // the sign-in; the two must be from the same start.
    auto outcome = finish(server().finishSignIn(result, secret.verifier, Context {}));
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    const SignedIn &signedIn = *outcome->value;
    EXPECT_TRUE(fake.isValid(signedIn.token));
    EXPECT_TRUE(signedIn.created);
    EXPECT_EQ(signedIn.status.email, fake.webEmail);

    const auto &got = fake.received().back();
    EXPECT_EQ(got.method, QStringLiteral("POST"));
    EXPECT_EQ(got.path, QStringLiteral("/v1/auth/finish"));
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    // The comparison is exact, so it also shows that without a held token no "token" field is
    // sent, not even an empty one.
    EXPECT_EQ(got.json(), (Json {{"result", result}, {"verifier", secret.verifier}}));
    expectNoAuthorizationHeader();

    // A second sign-in finds the account; the token already held goes in the body and is
    // replaced.
    const auto [again, secondResult] = startWebSignIn(ParloServer::Provider::apple);
    auto second
        = finish(server().finishSignIn(secondResult, again.verifier, Context {signedIn.token}));
    ASSERT_TRUE(second->succeeded()) << second->failureText().toStdString();
    // The provider is another one than before, yet the account is found and not created again.
    EXPECT_FALSE(second->value->created);
    EXPECT_EQ(keys(fake.received().back().json()), (QStringList {"result", "token", "verifier"}));
    EXPECT_EQ(fake.received().back().json()["token"], Json(signedIn.token));
    // The old token ends with the second sign-in, so a caller has to store the new one in its
    // place.
    EXPECT_FALSE(fake.isValid(signedIn.token));
    EXPECT_TRUE(fake.isValid(second->value->token));
}

TEST_F(ParloServerSignInTest, AResultIsGoodOnceAndOnlyWithItsVerifier)
{
    const auto [secret, result] = startWebSignIn(ParloServer::Provider::apple);
    // A second secret has a verifier that does not fit the challenge the sign-in was started with.
    const Secret other;
    const auto wrong
        = failure<ServerError>(finish(server().finishSignIn(result, other.verifier, Context {})));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(*wrong,
              ServerError::refused(QStringLiteral("invalid_verifier"),
                                   QStringLiteral("This sign-in could not be verified.")));
    // The failed try used the result up.
    const auto reused
        = failure<ServerError>(finish(server().finishSignIn(result, secret.verifier, Context {})));
    // Even the right verifier fails now, so after a failed finish the sign-in has to begin again
    // from the start address.
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->code(), QStringLiteral("invalid_result"));
    EXPECT_EQ(reused->description(), QStringLiteral("This sign-in has expired. Start again."));
}

TEST_F(ParloServerSignInTest, StartReportsErrorsAndCancellationInTheCallback)
{
    const Secret secret;
    // One start address serves both parts of the test; what the service answers depends on the
    // fake's webStart at the time of the request.
    const QUrl start = *server().signInURL(ParloServer::Provider::google, secret.challenge);
    fake.webStart = FakeParloServer::WebStart::cancel;
    EXPECT_EQ(item(callbackOf(start), QStringLiteral("error")), QStringLiteral("cancelled"));
    fake.webStart = FakeParloServer::WebStart::error;
    const QUrl failed = callbackOf(start);
    EXPECT_EQ(item(failed, QStringLiteral("error")), QStringLiteral("access_denied"));
    // An error comes without any result, so a caller can't go on to the finish by mistake.
    EXPECT_FALSE(QUrlQuery(failed).hasQueryItem(QStringLiteral("result")));
}

TEST_F(ParloServerSignInTest, EmailSignInTradesTheCodeForASession)
{
    const QString email = QStringLiteral("bo@example.com");
    auto sent = finish(server().sendSignInCode(email));
    ASSERT_TRUE(sent->succeeded()) << sent->failureText().toStdString();
    // The call's value is itself optional: it holds a code only when the service hands one back,
    // as the fake on this machine does here.
    ASSERT_TRUE(*sent->value);
    EXPECT_EQ(**sent->value, fake.sentCodes.value(email));
    EXPECT_EQ(fake.received().back().json(), (Json {{"email", email}}));

    // A wrong code does not use up the right one: the next call succeeds with the code sent
    // before. This differs from the web sign-in, where a failed try ends the result.
    const auto wrong = failure<ServerError>(
        finish(server().finishEmailSignIn(email, QStringLiteral("x"), Context {})));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->code(), QStringLiteral("invalid_code"));

    auto outcome = finish(server().finishEmailSignIn(email, **sent->value, Context {}));
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    EXPECT_TRUE(outcome->value->created);
    EXPECT_EQ(outcome->value->status.email, email);
    EXPECT_TRUE(fake.isValid(outcome->value->token));
    const auto &got = fake.received().back();
    EXPECT_EQ(got.path, QStringLiteral("/v1/auth/email/finish"));
    EXPECT_EQ(got.json(), (Json {{"email", email}, {"code", **sent->value}}));
    expectNoAuthorizationHeader();
}

TEST_F(ParloServerSignInTest, CodeAnswersMustBeObjects)
{
    struct Row
    {
        QByteArray body;
        bool succeeds;
    };
    // An object without "localCode" is a success without a code, whatever else it holds. A code of
    // the wrong type, an array and an empty body are decoding errors.
    for (const Row &row : {Row {"{}", true}, Row {R"({"other":1})", true}, Row {"[]", false},
                           Row {R"({"localCode":7})", false}, Row {"", false}}) {
        fake.enqueue(QStringLiteral("/v1/auth/email/start"),
                     FakeHttpServer::respond(200, row.body));
        auto outcome = finish(server().sendSignInCode(QStringLiteral("a@b.c")));
        if (row.succeeds) {
            ASSERT_TRUE(outcome->succeeded()) << row.body.data();
            EXPECT_FALSE(*outcome->value);
        } else {
            EXPECT_TRUE(outcome->failedWith<DecodingError>()) << row.body.data();
        }
    }
    // No answer is queued for this call, so the fake replies by itself, this time without handing
    // back the code.
    fake.handBackCodes = false;
    auto quiet = finish(server().sendSignInCode(QStringLiteral("a@b.c")));
    ASSERT_TRUE(quiet->succeeded());
    EXPECT_FALSE(*quiet->value);
}

// A code handed back by a service elsewhere would let anyone who can type an address into the
// sign-in panel sign in as its owner: it is used only from a test server on this machine.
TEST_F(ParloServerSignInTest, LocalCodeIsUsedOnlyFromThisMachine)
{
    // The route leads the public host name to the fake, so the client sees a foreign address while
    // the request still arrives here.
    network->route(QStringLiteral("parlo.example.com"), fake.url());
    auto outcome
        = finish(server(QUrl("https://parlo.example.com")).sendSignInCode("c@example.com"));
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    // The call succeeds and the code is just left out, so the user would go on with the one from
    // the e-mail.
    EXPECT_FALSE(*outcome->value);
    EXPECT_EQ(fake.received().back().path, QStringLiteral("/v1/auth/email/start"));

    // The same server under the name localhost counts as this machine too, not only its numeric
    // address.
    auto local = finish(server(QUrl(fake.url().toString().replace("127.0.0.1", "localhost")))
                            .sendSignInCode("c@example.com"));
    ASSERT_TRUE(local->succeeded()) << local->failureText().toStdString();
    EXPECT_TRUE(*local->value);
}

TEST_F(ParloServerSignInTest, SignedInAnswersDecode)
{
    struct Row
    {
        Json body;
        std::optional<SignedIn> expected; // none: the decoder's error
    };
    // Only the token is required: "created" is false when absent, and the status may be empty. The
    // status fields lie beside the token in one object, and unknown ones are ignored. A field of
    // the wrong type fails the whole answer, even deep inside "privacy", so a new token is not
    // accepted together with a broken status.
    const std::vector<Row> rows {
        {Json {{"token", "t"}}, SignedIn {QStringLiteral("t"), false, Status {}}},
        {Json {{"token", "t"}, {"created", true}, {"email", "e@x.org"}, {"extra", 1}},
         SignedIn {QStringLiteral("t"), true, Status {QStringLiteral("e@x.org"), {}, {}, {}}}},
        {Json {{"created", true}}, std::nullopt},
        {Json {{"token", "t"}, {"privacy", Json {{"doNotSell", "no"}}}}, std::nullopt},
        {Json {{"token", 5}}, std::nullopt},
    };
    for (const Row &row : rows) {
        fake.enqueue(QStringLiteral("/v1/auth/email/finish"), FakeHttpServer::json(200, row.body));
        auto outcome = finish(server().finishEmailSignIn("e@x.org", "1", Context {}));
        if (row.expected) {
            ASSERT_TRUE(outcome->succeeded()) << row.body.dump();
            EXPECT_EQ(*outcome->value, *row.expected) << row.body.dump();
        } else {
            EXPECT_TRUE(outcome->failedWith<DecodingError>()) << row.body.dump();
        }
    }
}

TEST_F(ParloServerSignInTest, SignInFailuresAreTheServicesOwn)
{
    // An HTML error page has no code or message to show, so the error is the general one for
    // status 500.
    fake.fault(QStringLiteral("/v1/auth/finish"), FakeParloServer::Fault::html500);
    EXPECT_EQ(failure<ServerError>(finish(server().finishSignIn("r", "v", Context {}))),
              fallback(500));
    fake.fault(QStringLiteral("/v1/auth/providers"), FakeParloServer::Fault::cutBody);
    // A body that breaks off counts as an unreachable service, not as a decoding error, because
    // the answer never arrived in full.
    const auto cut = failure<ServerError>(finish(server().signInProviders()));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->kind(), ServerError::Kind::unreachable);
    fake.fault(QStringLiteral("/v1/auth/email/start"), FakeParloServer::Fault::noContent204);
    // A 204 is a success without a body, and an empty body is not an object, so decoding fails.
    EXPECT_TRUE(finish(server().sendSignInCode("a@b.c"))->failedWith<DecodingError>());
    fake.fault(QStringLiteral("/v1/auth/email/finish"), FakeParloServer::Fault::nonJson200);
    EXPECT_TRUE(
        finish(server().finishEmailSignIn("a@b.c", "1", Context {}))->failedWith<DecodingError>());
    // A sign-in answer holds a new token: it must not come over plain http from elsewhere.
    EXPECT_EQ(
        failure<ServerError>(finish(server(QUrl("http://parlo.example.com")).signInProviders()))
            ->kind(),
        ServerError::Kind::unreachable);
    // The fake saw as many requests as the network manager was asked for, so the call to the plain
    // http address was refused before it reached the network.
    EXPECT_TRUE(network->requestedUrls().size() == fake.received().size());
}

} // namespace
