// Every route of the service: its success, its refusal body, a body that is not JSON (400), a
// body over the route's cap (413), and a missing or revoked token (401).

#include "ServiceTesting.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace ServiceTesting;

namespace {

// Serialises a request body as compact JSON. dump() throws on strings that are not valid UTF-8, so
// bodies that are meant to be broken are written as raw bytes in the tests and do not go through
// here.
QByteArray body(const Json &json)
{
    return QByteArray::fromStdString(json.dump());
}

// One row of the table that several tests walk. Rows are filled by position, so a new field has to
// go in the same place in every row, and also in the extra row that the token test appends.
struct Route
{
    const char *method;
    const char *path;
    bool account; // needs a token
    std::optional<Json> good; // a body that succeeds; none: no body
    // Read by the size test alone, which sends a body ten bytes longer than this.
    qint64 cap; // the body cap (0: takes no body)
};

// The table of routes shared by the tests below. The completion route is left out because it needs
// a language model to succeed and the fixture's service has none; the tests that need it name it
// themselves. The bodies assume a fresh account: the sync write carries version 0, which is
// accepted only while nothing has been written.
const std::vector<Route> &routes()
{
    // Static, so every call returns the same vector. A caller may then subtract routes().data()
    // from a row's address to get the row's index.
    static const std::vector<Route> list = {
        {"GET", "v1/auth/providers", false, std::nullopt, 0},
        {"POST", "v1/auth/email/start", false, Json {{"email", "table@example.com"}}, 64 * 1024},
        {"GET", "v1/me", true, std::nullopt, 0},
        {"POST", "v1/email-preferences", true, Json {{"tips", true}}, 64 * 1024},
        {"POST", "v1/privacy", true, Json {{"doNotSell", true}, {"eighteenOrOlder", true}},
         64 * 1024},
        {"POST", "v1/active", true, Json::object(), 64 * 1024},
        {"GET", "v1/sync", true, std::nullopt, 0},
        {"PUT", "v1/sync", true, Json {{"version", 0}, {"document", {{"words", {"a"}}}}},
         8 * 1024 * 1024},
        {"POST", "v1/samples", true,
         Json {{"samples", Json::array({{{"kind", "dictation"}, {"transcript", "t"}}})}},
         2 * 1024 * 1024},
        {"DELETE", "v1/sessions/current", true, std::nullopt, 0},
        {"DELETE", "v1/me", true, std::nullopt, 0},
    };
    return list;
}

// Base of the endpoint tests. googletest builds a new fixture object for each test, so every test
// starts with a service of its own and signs in the accounts it needs.
class ServiceEndpoints : public ::testing::Test
{
protected:
    LocalService service;

    // A sync answer without the service's time, after checking that it is the service's clock.
    Json withoutTime(const Answer &answer) const
    {
        // The clock counts milliseconds and the answer carries seconds, hence the division by
        // 1000. The comparison is exact, so the clock must not be moved between the request and
        // this call. A missing serverTime reads as null and fails the check; an answer that is not
        // an object makes value() throw. Only answers of the fixture's own service can be checked
        // here.
        Json json = answer.json();
        EXPECT_EQ(json.value("serverTime", Json()), Json(double(service.clock.now->load()) / 1000));
        json.erase("serverTime");
        return json;
    }
};

} // namespace

// Walks the table with good bodies. Each row signs in an account of its own, so the rows that
// delete the session or the account take nothing away from the others, and their order does not
// matter.
TEST_F(ServiceEndpoints, EveryRouteSucceedsAndAnswersJson)
{
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    for (const Route &route : routes()) {
        SCOPED_TRACE(std::string(route.method) + " " + route.path);
        const QString token = service.signIn(
            QStringLiteral("success-%1@example.com").arg(&route - routes().data()));
        ASSERT_FALSE(token.isEmpty());
        const Answer answer
            = service.call(route.method, QString::fromLatin1(route.path),
                           route.account ? std::optional(token) : std::nullopt,
                           route.good ? std::optional(body(*route.good)) : std::nullopt);
        EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
        EXPECT_TRUE(answer.json().is_object()) << answer.body.toStdString();
    }
}

// Covers three layers of a bad body: text that does not parse, valid JSON that is not an object
// (the array), and objects whose members are missing or of the wrong type. All of them must give
// the same 400 and the same refusal code.
TEST_F(ServiceEndpoints, BodiesThatAreNotJsonObjectsAreRefusedWith400)
{
    ASSERT_TRUE(service.started());
    for (const Route &route : routes()) {
        // Rows without a good body take none, so there is nothing to spoil.
        if (!route.good)
            continue;
        SCOPED_TRACE(std::string(route.method) + " " + route.path);
        const QString token = service.signIn(QStringLiteral("bad@example.com"));
        for (const QByteArray &bad : {QByteArray("{\"email\":"), QByteArray("[1,2]"),
                                      QByteArray("not json"), QByteArray("")}) {
            const Answer answer
                = service.call(route.method, QString::fromLatin1(route.path),
                               route.account ? std::optional(token) : std::nullopt, bad);
            EXPECT_EQ(answer.status, 400) << bad.toStdString();
            EXPECT_TRUE(answer.refusal("bad_request")) << answer.body.toStdString();
        }
    }
    // Bodies of the right shape with wrong members.
    const QString token = service.signIn(QStringLiteral("bad@example.com"));
    // Each body has the right member name with the wrong type: a string and a number where a
    // boolean belongs, and a string where an array belongs. A number is not taken as a truth
    // value.
    const std::vector<std::pair<const char *, Json>> wrong = {
        {"v1/email-preferences", Json {{"tips", "yes"}}},
        {"v1/privacy", Json {{"doNotSell", 1}}},
        {"v1/samples", Json {{"samples", "none"}}},
    };
    for (const auto &[path, json] : wrong) {
        const Answer answer = service.call("POST", QString::fromLatin1(path), token, body(json));
        EXPECT_EQ(answer.status, 400) << path;
        EXPECT_TRUE(answer.refusal("bad_request")) << answer.body.toStdString();
    }
    // In turn: no document, no version, a version given as a string, and a document that is an
    // array. None is filled in or converted; a write has to state a numeric version and an object.
    for (const Json &json : {Json {{"version", 0}}, Json {{"document", Json::object()}},
                             Json {{"version", "0"}, {"document", Json::object()}},
                             Json {{"version", 0}, {"document", Json::array()}}}) {
        const Answer answer = service.call("PUT", QStringLiteral("v1/sync"), token, body(json));
        EXPECT_EQ(answer.status, 400) << json.dump();
        EXPECT_TRUE(answer.refusal("bad_request"));
    }
}

// One token serves every row, including the two DELETE routes. Their oversized requests must be
// refused before they act, because the sync write further down still needs this session and
// account to exist.
TEST_F(ServiceEndpoints, BodiesOverTheCapAreRefusedWith413)
{
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("large@example.com"));
    for (const Route &route : routes()) {
        SCOPED_TRACE(std::string(route.method) + " " + route.path);
        // Routes that take no body have a cap of 0 here. They are sent one just over 1 KiB
        // instead, and it must be refused too. The padding is wrapped in ten more bytes, so a cap
        // of 65536 gives a body of 65546. The object lacks the members a route wants, so 413 also
        // shows that size is judged before content.
        const qint64 cap = std::max<qint64>(route.cap, 1024);
        // Valid JSON just over the cap.
        QByteArray large = "{\"pad\":\"" + QByteArray(cap, 'x') + "\"}";
        const Answer answer
            = service.call(route.method, QString::fromLatin1(route.path),
                           route.account ? std::optional(token) : std::nullopt, large);
        EXPECT_EQ(answer.status, 413);
        EXPECT_TRUE(answer.refusal("too_large")) << answer.body.toStdString();
    }
    // The completion takes 4 MB, the sync document 8 MB: just under passes the cap.
    QByteArray under = "{\"version\":0,\"document\":{\"pad\":\""
        + QByteArray(8 * 1024 * 1024 - 64, 'y') + "\"}}";
    // The wrapper is 35 bytes and the padding 64 short of 8 MiB, so the body ends 29 bytes below
    // the cap and must be stored.
    EXPECT_EQ(service.call("PUT", QStringLiteral("v1/sync"), token, under).status, 200);
    QByteArray overCompletion
        = "{\"request\":{\"userText\":\"" + QByteArray(4 * 1024 * 1024, 'z') + "\"}}";
    // The text alone is exactly 4 MiB, and the JSON around it takes the body over the cap. The
    // service has no model, so 413 also shows that the size is checked before the lack of a model
    // is reported.
    EXPECT_EQ(service.call("POST", QStringLiteral("v1/complete"), token, overCompletion).status,
              413);
    // More than 20 samples in one request.
    Json many = Json::array();
    // 21 samples is one more than a request may hold. The body is a few hundred bytes, far below
    // the route's 2 MiB, so the 413 can only come from the count.
    for (int i = 0; i < 21; ++i)
        many.push_back(Json {{"kind", "dictation"}});
    EXPECT_EQ(
        service.call("POST", QStringLiteral("v1/samples"), token, body(Json {{"samples", many}}))
            .status,
        413);
}

// Tries each account route with no token, an empty one, one that was never issued and one that was
// signed out. The bodies are the good ones from the table, so nothing but the token can cause the
// refusal.
TEST_F(ServiceEndpoints, MissingUnknownAndRevokedTokensAreRefusedWith401)
{
    ASSERT_TRUE(service.started());
    const QString revoked = service.signIn(QStringLiteral("revoked@example.com"));
    // Must succeed, or the token would still be valid and the revoked case below would test
    // nothing.
    ASSERT_EQ(service.call("DELETE", QStringLiteral("v1/sessions/current"), revoked).status, 200);
    std::vector<Route> account;
    for (const Route &route : routes())
        if (route.account)
            account.push_back(route);
    // The completion route also needs a session but is not in the table, so it is added by hand.
    // Its cap of 0 is a filler that this test does not read.
    account.push_back({"POST", "v1/complete", true, Json {{"request", Json::object()}}, 0});
    for (const Route &route : account) {
        SCOPED_TRACE(std::string(route.method) + " " + route.path);
        for (const std::optional<QString> &token :
             {std::optional<QString>(), std::optional(QStringLiteral("")),
              std::optional(QStringLiteral("pst_not-a-token")), std::optional(revoked)}) {
            const Answer answer
                = service.call(route.method, QString::fromLatin1(route.path), token,
                               route.good ? std::optional(body(*route.good)) : std::nullopt);
            EXPECT_EQ(answer.status, 401);
            EXPECT_TRUE(answer.refusal("unauthorized")) << answer.body.toStdString();
        }
    }
}

TEST_F(ServiceEndpoints, UnknownPathsAndMethodsAreRefused)
{
    ASSERT_TRUE(service.started());
    const Answer unknown = service.call("GET", QStringLiteral("v1/nothing"));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_TRUE(unknown.refusal("not_found"));
    // Sent without a token, yet the answer is 405 and not 401: on a known path the wrong method is
    // reported ahead of the missing session.
    const Answer method = service.call("POST", QStringLiteral("v1/me"), std::nullopt, "{}");
    EXPECT_EQ(method.status, 405);
    EXPECT_TRUE(method.refusal("method_not_allowed"));
}

TEST_F(ServiceEndpoints, OnlyTheEmailMethodIsOffered)
{
    ASSERT_TRUE(service.started());
    const Answer providers = service.call("GET", QStringLiteral("v1/auth/providers"));
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments. The same is done wherever a literal Json stands in an EXPECT.
    // Objects compare equal whatever the order of their members.
    EXPECT_EQ(providers.json(), (Json {{"apple", false}, {"google", false}, {"email", true}}));
    for (const char *provider : {"apple", "google"}) {
        const Answer start
            = service.call("GET",
                           QStringLiteral("v1/auth/%1/start?challenge=%2")
                               .arg(QLatin1String(provider), QString(64, QLatin1Char('a'))));
        EXPECT_EQ(start.status, 404);
        EXPECT_TRUE(start.refusal("provider_not_offered"));
    }
    const Answer finish = service.call("POST", QStringLiteral("v1/auth/finish"), std::nullopt,
                                       body(Json {{"result", "r"}, {"verifier", "v"}}));
    // Starting with a provider that is not offered answers 404, but finishing answers 400. The
    // refusal code is the same in both cases.
    EXPECT_EQ(finish.status, 400);
    EXPECT_TRUE(finish.refusal("provider_not_offered"));
}

// Goes through the two steps of the email sign-in twice for one account. The second finish also
// sends the first token in its body, and that is what ends the first session; a sign-in without it
// leaves other sessions alone, as a later test shows.
TEST_F(ServiceEndpoints, SignInAnswersTheTokenAndStatusAndReplacesTheOldSession)
{
    ASSERT_TRUE(service.started());
    const QString email = QStringLiteral("Mixed.Case@Example.com");
    const QString code = service.askCode(email);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(code).hasMatch());
    const Answer first
        = service.call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                       body(Json {{"email", email.toStdString()}, {"code", code.toStdString()}}));
    ASSERT_EQ(first.status, 200) << first.body.toStdString();
    const Json signedIn = first.json();
    EXPECT_EQ(signedIn["created"], true);
    // The address comes back in the spelling used at the first sign-in. The check after the second
    // sign-in, made in lower case, expects that same spelling, so matching ignores case without
    // rewriting what is stored.
    EXPECT_EQ(signedIn["email"], email.toStdString());
    EXPECT_EQ(signedIn["emails"], (Json {{"tips", false}}));
    // The pattern below asks for 43 characters after the prefix: 32 bytes are 256 bits, and at 6
    // bits per base64url character that takes 43 characters without padding.
    const QString token = QString::fromStdString(signedIn["token"].get<std::string>());
    // 256 random bits.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^pst_[A-Za-z0-9_-]{43}$")).match(token).hasMatch());

    // The same account by any case; the old token is revoked by the new sign-in.
    const QString again = service.askCode(QStringLiteral("mixed.case@example.com"));
    const Answer second = service.call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
                                       body(Json {{"email", "mixed.case@example.com"},
                                                  {"code", again.toStdString()},
                                                  {"token", token.toStdString()}}));
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(second.json()["created"], false);
    EXPECT_EQ(service.call("GET", QStringLiteral("v1/me"), token).status, 401);
    const QString newToken = QString::fromStdString(second.json()["token"].get<std::string>());
    EXPECT_EQ(service.call("GET", QStringLiteral("v1/me"), newToken).json()["email"],
              email.toStdString());

    // Neither the token nor the code is stored as it is.
    for (const QString &stored : service.store().allTexts()) {
        // A search inside the text, so a token stored as part of a longer value would be found
        // too.
        EXPECT_FALSE(stored.contains(newToken));
        // Compared as a whole, unlike the token: six digits can turn up by chance inside a longer
        // number or hash, which would fail the test for no reason.
        EXPECT_NE(stored, again);
    }
}

// Follows one account through its settings. The privacy member is absent until the first answer,
// and each later request changes just the members it names: sending doNotSell alone leaves the
// earlier age answer in place.
TEST_F(ServiceEndpoints, AccountStateFollowsTheRequests)
{
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("state@example.com"));
    EXPECT_FALSE(service.call("GET", QStringLiteral("v1/me"), token).json().contains("privacy"));
    // An age answer alone starts the privacy record with sale not refused.
    service.call("POST", QStringLiteral("v1/privacy"), token,
                 body(Json {{"eighteenOrOlder", true}}));
    EXPECT_EQ(service.call("GET", QStringLiteral("v1/me"), token).json()["privacy"],
              (Json {{"doNotSell", false}, {"eighteenOrOlder", true}}));
    service.call("POST", QStringLiteral("v1/privacy"), token, body(Json {{"doNotSell", true}}));
    service.call("POST", QStringLiteral("v1/email-preferences"), token,
                 body(Json {{"tips", true}}));
    const Json status = service.call("GET", QStringLiteral("v1/me"), token).json();
    EXPECT_EQ(status["privacy"], (Json {{"doNotSell", true}, {"eighteenOrOlder", true}}));
    EXPECT_EQ(status["emails"], (Json {{"tips", true}}));
    service.call("POST", QStringLiteral("v1/active"), token, "{}");
    EXPECT_EQ(service.store().accountByEmail(QStringLiteral("state@example.com"))->activeMarks, 1);
}

// A write names the version it was based on. The first write on version 0 makes version 1; a
// second one still on version 0 gets 409 and changes nothing. The refusal carries the current
// version and document, so the loser can merge and try again without another read.
TEST_F(ServiceEndpoints, SyncWritesNeedTheCurrentVersionAndTheLoserGets409)
{
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("sync@example.com"));
    // An account that has never written has version 0 and no document member at all, rather than
    // an empty document.
    EXPECT_EQ(withoutTime(service.call("GET", QStringLiteral("v1/sync"), token)),
              (Json {{"version", 0}}));
    const Json first {{"words", {"alpha"}}};
    const Answer written = service.call("PUT", QStringLiteral("v1/sync"), token,
                                        body(Json {{"version", 0}, {"document", first}}));
    EXPECT_EQ(withoutTime(written), (Json {{"version", 1}}));
    const Answer stale
        = service.call("PUT", QStringLiteral("v1/sync"), token,
                       body(Json {{"version", 0}, {"document", {{"words", {"b"}}}}}));
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(withoutTime(stale), (Json {{"version", 1}, {"document", first}}));
    EXPECT_EQ(withoutTime(service.call("GET", QStringLiteral("v1/sync"), token)),
              (Json {{"version", 1}, {"document", first}}));
}

// Entries stamped further ahead of the service's clock than the tolerance are stored as stamped
// at the service's time; everything else is stored as written.
TEST_F(ServiceEndpoints, SyncEntriesStampedAheadOfTheServiceAreStoredAtItsTime)
{
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("clock@example.com"));
    // In seconds, the unit of the "at" stamps. It is read once and used for both the input and the
    // expected result, so the clock has to stay where it is until the document is read back.
    const double now = double(service.clock.now->load()) / 1000;
    const double tenYears = 10 * 365.25 * 86400;
    // The entry 200 s ahead must stay as it is and the one 301 s ahead must be moved, which places
    // the tolerance between the two. "past" has no value and is kept that way. "other" holds a
    // stamp ten years ahead (315576000 s) that must survive, because entries in a section the
    // service does not know are left untouched.
    const Json document {{"words",
                          {{"ahead", {{"at", now + tenYears}, {"value", true}}},
                           {"close", {{"at", now + 200}, {"value", true}}},
                           {"past", {{"at", now - 50}}}}},
                         {"preferences", {{"language", {{"at", now + 301}, {"value", "de"}}}}},
                         {"snippets", Json::object()},
                         {"corrections", Json::object()},
                         {"other", {{"x", {{"at", now + tenYears}}}}}};
    ASSERT_EQ(service
                  .call("PUT", QStringLiteral("v1/sync"), token,
                        body(Json {{"version", 0}, {"document", document}}))
                  .status,
              200);
    // Just two stamps differ from what was sent. Comparing the whole document also catches a lost
    // value or a dropped empty section.
    Json expected = document;
    expected["words"]["ahead"]["at"] = now;
    expected["preferences"]["language"]["at"] = now;
    EXPECT_EQ(withoutTime(service.call("GET", QStringLiteral("v1/sync"), token)),
              (Json {{"version", 1}, {"document", expected}}));
}

// Fills the account with a privacy record, a document and a sample before deleting it. The age
// answer has to come first: without it the sample would not be kept, and the count of 0 after the
// deletion would prove nothing.
TEST_F(ServiceEndpoints, AccountDeletionRemovesEverything)
{
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("gone@example.com"));
    service.call("POST", QStringLiteral("v1/privacy"), token,
                 body(Json {{"eighteenOrOlder", true}}));
    service.call("PUT", QStringLiteral("v1/sync"), token,
                 body(Json {{"version", 0}, {"document", {{"words", {"x"}}}}}));
    service.call("POST", QStringLiteral("v1/samples"), token,
                 body(Json {{"samples", Json::array({{{"kind", "dictation"}}})}}));
    // Taken before the deletion, since afterwards the address leads to no account and the leftover
    // rows could not be counted.
    const qint64 id = service.store().accountByEmail(QStringLiteral("gone@example.com"))->id;
    EXPECT_EQ(service.store().sampleCount(id), 1);
    EXPECT_EQ(service.call("DELETE", QStringLiteral("v1/me"), token).status, 200);
    EXPECT_FALSE(service.store().accountByEmail(QStringLiteral("gone@example.com")));
    EXPECT_EQ(service.store().sampleCount(id), 0);
    EXPECT_EQ(service.store().sessionCount(id), 0);
    EXPECT_EQ(service.call("GET", QStringLiteral("v1/me"), token).status, 401);
    // Signing in again makes a new, empty account.
    const QString fresh = service.signIn(QStringLiteral("gone@example.com"));
    EXPECT_EQ(withoutTime(service.call("GET", QStringLiteral("v1/sync"), fresh)),
              (Json {{"version", 0}}));
}

// Both kinds of ended session get the same 401 and the same code; the reason member alone tells a
// deleted account from a session that merely ended. The account is deleted from one session, and
// both of its tokens must then report the deletion.
TEST_F(ServiceEndpoints, ARefusedSessionSaysWhetherItsAccountWasDeleted)
{
    ASSERT_TRUE(service.started());
    const QString email = QStringLiteral("two.computers@example.com");
    const QString here = service.signIn(email);
    const QString there = service.signIn(QStringLiteral("Two.Computers@example.com"));
    // Signing in again by code replaced no session: each computer keeps its own.
    ASSERT_EQ(service.call("GET", QStringLiteral("v1/me"), there).status, 200);
    const QString other = service.signIn(QStringLiteral("other@example.com"));
    // This account signs out but is not deleted, which gives the contrast for the "session_ended"
    // reason below.
    ASSERT_EQ(service.call("DELETE", QStringLiteral("v1/sessions/current"), other).status, 200);
    ASSERT_EQ(service.call("DELETE", QStringLiteral("v1/me"), here).status, 200);

    // Checks the type before reading, so an answer without a reason gives an empty string and a
    // failed comparison instead of an exception that would end the test.
    const auto reason = [](const Answer &answer) {
        const Json json = answer.json();
        return json.is_object() && json.contains("reason") && json["reason"].is_string()
            ? json["reason"].get<std::string>()
            : std::string();
    };
    for (const QString &token : {here, there}) {
        // The account's endpoints and the completion door alike; the code stays the one every
        // client acts on.
        for (const auto &[method, path] : {std::pair {"GET", "v1/me"}, std::pair {"GET", "v1/sync"},
                                           std::pair {"POST", "v1/complete"}}) {
            SCOPED_TRACE(path);
            // The method is a plain C string, so it is wrapped in QByteArray to compare its
            // characters rather than pointers. The GET requests go out without a body.
            const Answer answer
                = service.call(method, QString::fromLatin1(path), token,
                               QByteArray(method) == "POST"
                                   ? std::optional(body(Json {{"request", Json::object()}}))
                                   : std::nullopt);
            EXPECT_EQ(answer.status, 401);
            EXPECT_TRUE(answer.refusal("unauthorized")) << answer.body.toStdString();
            EXPECT_EQ(reason(answer), "account_deleted") << answer.body.toStdString();
        }
    }
    // A session signed out, and a token never issued: only ended.
    for (const QString &token : {other, QStringLiteral("pst_not-a-token")})
        EXPECT_EQ(reason(service.call("GET", QStringLiteral("v1/me"), token)), "session_ended");

    // Kept only as long as the session could have lasted, and only as a hash.
    for (const QString &stored : service.store().allTexts())
        EXPECT_FALSE(stored.contains(there));
    // One day more than the 180 an unused session lasts. The LL suffix is needed: the product is
    // 15638400000 ms, which does not fit in a 32-bit int.
    service.clock.advance(181LL * 24 * 3600 * 1000);
    service.signIn(QStringLiteral("third@example.com"));
    const QString third = service.signIn(QStringLiteral("third@example.com"));
    ASSERT_EQ(service.call("DELETE", QStringLiteral("v1/me"), third).status, 200);
    // The old token's deletion is forgotten by now, while the account deleted a moment ago is
    // still reported as such. The pair shows that the record expires with time and that the reason
    // still works.
    EXPECT_EQ(reason(service.call("GET", QStringLiteral("v1/me"), there)), "session_ended");
    EXPECT_EQ(reason(service.call("GET", QStringLiteral("v1/me"), third)), "account_deleted");
}

// Posts the same two samples under each age answer: none, no, and yes. Only the last may store
// anything. It runs a second service, because the limit of 3 has to be in the configuration before
// the start.
TEST_F(ServiceEndpoints, SamplesAreKeptOnlyForAdultsWhoSaidSoAndWithinTheCap)
{
    ServiceConfig config = testConfig({});
    config.samplesPerAccount = 3;
    LocalService capped(config);
    ASSERT_TRUE(capped.started());
    const QString token = capped.signIn(QStringLiteral("samples@example.com"));
    const qint64 id = capped.store().accountByEmail(QStringLiteral("samples@example.com"))->id;
    Json two = Json::array({{{"kind", "dictation"}, {"n", 1}}, {{"kind", "correction"}, {"n", 2}}});
    // No age answer yet: accepted, not kept.
    Answer answer
        = capped.call("POST", QStringLiteral("v1/samples"), token, body(Json {{"samples", two}}));
    EXPECT_EQ(answer.json(), (Json {{"stored", 0}}));
    capped.call("POST", QStringLiteral("v1/privacy"), token,
                body(Json {{"eighteenOrOlder", false}}));
    capped.call("POST", QStringLiteral("v1/samples"), token, body(Json {{"samples", two}}));
    // Covers both earlier posts, the one without an age answer and the one after "false".
    EXPECT_EQ(capped.store().sampleCount(id), 0);
    capped.call("POST", QStringLiteral("v1/privacy"), token,
                body(Json {{"eighteenOrOlder", true}}));
    answer
        = capped.call("POST", QStringLiteral("v1/samples"), token, body(Json {{"samples", two}}));
    EXPECT_EQ(answer.json(), (Json {{"stored", 2}}));
    capped.call("POST", QStringLiteral("v1/samples"), token, body(Json {{"samples", two}}));
    // Two samples were stored and two more arrive, which makes four; with a limit of 3 one has to
    // go.
    EXPECT_EQ(capped.store().sampleCount(id), 3); // the oldest went
}

// The batch is refused as a whole: the small sample that would have been fine is not stored
// either. The age answer is given first, so the count of 0 comes from the refusal and not from the
// age rule.
TEST_F(ServiceEndpoints, ABatchWithASampleOver64KBIsNotAccepted)
{
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("big-sample@example.com"));
    service.call("POST", QStringLiteral("v1/privacy"), token,
                 body(Json {{"eighteenOrOlder", true}}));
    const qint64 id = service.store().accountByEmail(QStringLiteral("big-sample@example.com"))->id;
    // The second sample is 71680 bytes, above the 65536 allowed for one sample, while the whole
    // body is far below the route's 2 MiB. That is why the refusal is "sample_too_large" and not
    // "too_large".
    const Json batch
        = Json::array({{{"kind", "dictation"}, {"output", "small"}},
                       {{"kind", "dictation"}, {"output", std::string(70 * 1024, 'o')}}});
    const Answer answer = service.call("POST", QStringLiteral("v1/samples"), token,
                                       body(Json {{"samples", batch}}));
    // Not a success: the client keeps nothing back as delivered that was not kept.
    EXPECT_EQ(answer.status, 413);
    EXPECT_TRUE(answer.refusal("sample_too_large")) << answer.body.toStdString();
    EXPECT_EQ(service.store().sampleCount(id), 0);
}

TEST_F(ServiceEndpoints, AnActiveDayIsTheDayTheClientMeansAndCountsOnce)
{
    ASSERT_TRUE(service.started()); // the service's clock: 2026-03-07 12:00 UTC
    const QString token = service.signIn(QStringLiteral("days@example.com"));
    // Reads the account from the store again at every call, so each check sees the state after the
    // latest request.
    const auto account
        = [&] { return *service.store().accountByEmail(QStringLiteral("days@example.com")); };
    const auto mark = [&](const Json &json) {
        return service.call("POST", QStringLiteral("v1/active"), token, body(json)).status;
    };
    // Without a day: the service's own (UTC) day.
    EXPECT_EQ(mark(Json::object()), 200);
    EXPECT_EQ(account().lastActiveDay, QStringLiteral("2026-03-07"));
    EXPECT_EQ(mark(Json::object()), 200);
    EXPECT_EQ(account().activeMarks, 1);
    // A client east of UTC is already on the next day; a computer west of it still on this one.
    EXPECT_EQ(mark(Json {{"day", "2026-03-08"}}), 200);
    EXPECT_EQ(mark(Json {{"day", "2026-03-07"}}), 200);
    // The request for the 7th came after the one for the 8th and was accepted, but it neither
    // moved the last day back nor added a mark. The count goes 1, 1, 2, 2 over the four requests.
    EXPECT_EQ(account().lastActiveDay, QStringLiteral("2026-03-08"));
    EXPECT_EQ(account().activeMarks, 2);
    // With the service on 7 March, the 10th is too far ahead and the 5th too far back. The others
    // fail on form: a date without leading zeros, a word, a number and an array. The values use
    // parentheses because braces could turn them into JSON arrays.
    for (const Json &wrong : {Json("2026-03-10"), Json("2026-03-05"), Json("2026-3-8"),
                              Json("yesterday"), Json(20260308), Json::array()}) {
        EXPECT_EQ(mark(Json {{"day", wrong}}), 400) << wrong.dump();
    }
    // The refused days left the count alone.
    EXPECT_EQ(account().activeMarks, 2);
}

TEST_F(ServiceEndpoints, ASessionUnusedFor180DaysEnds)
{
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("idle@example.com"));
    // The constant itself fits in an int, but 64 bits are needed for its multiples: 179 days are
    // 15465600000 ms.
    const qint64 day = 24 * 3600 * 1000;
    // Each use starts the idle time again.
    for (int use = 0; use < 3; ++use) {
        // Three steps of 179 days add up to 537, far beyond the limit of 180, so the session
        // survives only if each request renews it.
        service.clock.advance(179 * day);
        EXPECT_EQ(service.call("GET", QStringLiteral("v1/me"), token).status, 200) << use;
    }
    // One millisecond past the limit, counted from the last successful request.
    service.clock.advance(180 * day + 1);
    const Answer ended = service.call("GET", QStringLiteral("v1/me"), token);
    EXPECT_EQ(ended.status, 401);
    EXPECT_TRUE(ended.refusal("unauthorized"));
    const qint64 id = service.store().accountByEmail(QStringLiteral("idle@example.com"))->id;
    // The expired session is gone from the store, not merely refused.
    EXPECT_EQ(service.store().sessionCount(id), 0);
    // Signing in again starts a new one.
    EXPECT_EQ(service
                  .call("GET", QStringLiteral("v1/me"),
                        service.signIn(QStringLiteral("idle@example.com")))
                  .status,
              200);
}

// The rule is kept in two places: start() refuses such a configuration, and parse() already
// refuses the command line that would lead to it. Both texts have to name the missing option.
TEST(ServiceStart, AnyAddressButLoopbackNeedsTls)
{
    ServiceConfig config;
    // Port 0 lets the system choose a free port, so the test does not depend on a fixed one.
    config.port = 0;
    config.listenAddress = QHostAddress::AnyIPv4;
    QTemporaryDir folder;
    config.dataFolder = folder.path();
    ParloService service(config);
    EXPECT_TRUE(service.start().contains(QStringLiteral("--tls-cert")));
    const auto parsed
        = ServiceConfig::parse({QStringLiteral("--listen"), QStringLiteral("0.0.0.0")});
    // Has to be an ASSERT: std::get throws when the variant holds the parsed configuration instead
    // of the error text.
    ASSERT_TRUE(std::holds_alternative<QString>(parsed));
    EXPECT_TRUE(std::get<QString>(parsed).contains(QStringLiteral("--tls-cert")));
}

// Starts two services one after the other on the same folder. The inner block destroys the first
// before the second opens the database, and the account made by the first must still be there, so
// the second start did not build the tables anew.
TEST(ServiceStart, MigrationsAreRecordedAndRunOnce)
{
    QTemporaryDir folder;
    {
        LocalService first(testConfig(folder.path()));
        ASSERT_TRUE(first.started());
        EXPECT_EQ(first.store().schemaVersion(), ServiceStore::latestSchemaVersion());
        first.signIn(QStringLiteral("kept@example.com"));
    }
    LocalService second(testConfig(folder.path()));
    ASSERT_TRUE(second.started()) << second.error().toStdString();
    EXPECT_TRUE(second.store().accountByEmail(QStringLiteral("kept@example.com")));
}

// Puts something other than a file where the database belongs. A pipe matters because opening one
// for reading alone can block until a writer appears, so the kind of file has to be found out
// before it is opened.
TEST(ServiceStart, ADatabaseThatIsNoRegularFileIsRefusedAtOnceAndLeftAlone)
{
    for (const char *kind : {"pipe", "folder"}) {
        SCOPED_TRACE(kind);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("parlo-service.db"));
        if (qstrcmp(kind, "pipe") == 0)
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            ASSERT_TRUE(QDir().mkdir(path));
        ParloService service(testConfig(folder.path()));
        const QString problem = service.start();
        EXPECT_TRUE(problem.contains(QStringLiteral("is not a regular file")))
            << problem.toStdString();
        // The two checks belong together: something still exists at the path, and it has not been
        // replaced by a regular database file.
        EXPECT_FALSE(QFileInfo(path).isFile());
        EXPECT_TRUE(QFileInfo::exists(path));
    }
}

TEST(ServiceStart, AnyOtherAddressIsServedOverTls)
{
    QTemporaryDir folder;
    PARLO_TEST_CERTIFICATE(made, folder.path());
    const QString &certificate = made.certificate;
    const QString &key = made.key;

    ServiceConfig config = testConfig(folder.path());
    config.listenAddress = QHostAddress::AnyIPv4;
    config.tlsCertificate = certificate;
    config.tlsKey = key;
    ParloService service(config);
    ASSERT_EQ(service.start(), QString());
    EXPECT_TRUE(service.baseURL().startsWith(QStringLiteral("https://")));

    QNetworkAccessManager network;
    // Over https, with the test's own certificate trusted for these exchanges.
    const auto https
        = [&](const QByteArray &method, const QString &path, const QByteArray &body) -> Answer {
        QNetworkRequest request(
            QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(service.port()) + path));
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArrayLiteral("application/json"));
        QNetworkReply *reply = body.isEmpty() ? network.sendCustomRequest(request, method)
                                              : network.sendCustomRequest(request, method, body);
        // A certificate made by the test is not in the system's trust store, so the handshake
        // reports errors that would otherwise abort the request. The handler is tied to this one
        // reply and ends with it.
        QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                         [reply](const QList<QSslError> &) { reply->ignoreSslErrors(); });
        // Turns the asynchronous request into a blocking call. The connection to quit is made
        // before exec(), or the end of the reply could be missed and the loop would never return.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // The status and body are copied out before the reply is deleted. When no HTTP answer
        // arrived the attribute is empty and the status becomes 0, so a failed connection shows up
        // as a wrong status in the checks.
        Answer answer {.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                       .body = reply->readAll(),
                       .retryAfter = {}};
        delete reply;
        return answer;
    };
    const Answer providers = https("GET", QStringLiteral("v1/auth/providers"), {});
    EXPECT_EQ(providers.status, 200);
    EXPECT_EQ(providers.json()["email"], true);
    // A service on another address never hands a code back: it mails it, and here it has no mail.
    const Answer start
        = https("POST", QStringLiteral("v1/auth/email/start"), R"({"email":"a@example.com"})");
    EXPECT_EQ(start.status, 503);
    EXPECT_TRUE(start.refusal("no_mail")) << start.body.toStdString();
    EXPECT_FALSE(start.json().contains("localCode"));
}
