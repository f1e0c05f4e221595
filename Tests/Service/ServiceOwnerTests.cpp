// The built-in service admits its owner only: the door's verdicts for each kind of request, and
// the real service refusing another user's and a web page's requests before any account logic,
// so that nothing they send counts against the owner.

#include "OwnerGuard.h"
#include "ServiceTesting.h"
#include "Shared/OwnerProof.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace ServiceTesting;

namespace {

// Both have 64 characters, the length loadOrCreateSecret returns, and differ only in content, so a
// proof made with the second fails on the key alone and not on its form.
const QByteArray secret = QByteArray(64, 'a');
const QByteArray otherSecret = QByteArray(64, 'b');
constexpr quint16 port = 40123;
// The guard's clock is pinned to this second, which makes proof ages exact. It has ten digits, and
// the changed-stamp case relies on that when it overwrites the first ten characters of a proof.
constexpr qint64 now = 1772884800;

// Each call builds a new guard that has seen no proofs yet. Tests that send the same proof in
// several independent checks need that; a test about repeated proofs must keep one guard.
OwnerGuard guard()
{
    return OwnerGuard(secret, port, [] { return now; });
}

// Builds a request that passes the guard as it stands. Tests change a part of it and put the
// verdict down to that change, so every field here has to stay acceptable: the port in the host
// equals the guard's, and the proof is stamped with the guard's own time.
OwnerGuard::Request ownerRequest()
{
    OwnerGuard::Request request;
    request.method = "POST";
    request.path = QStringLiteral("/v1/auth/email/start");
    request.host = "127.0.0.1:40123";
    request.contentType = "application/json";
    request.ownerProof = OwnerProof::requestProof(secret, now, "0123456789abcdef0123456789abcdef");
    request.peer = QHostAddress::LocalHost;
    return request;
}

struct Case
{
    const char *name;
    // Applied to a fresh ownerRequest(), so a row names only what differs from a request that
    // passes.
    std::function<void(OwnerGuard::Request &)> change;
    bool passes;
    int status;
    // Compared for refused rows only; rows that pass leave it empty.
    const char *code;
};

// A raw request to the service, with whatever headers a test names and no owner's proof unless
// it names one.
Answer rawCall(QNetworkAccessManager &network, const QByteArray &method, const QString &url,
               const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body = {})
{
    QNetworkRequest request {QUrl(url)};
    // A service that stops answering makes the call fail after 15 seconds without data instead of
    // hanging the test run.
    request.setTransferTimeout(15000);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // An empty body is sent as no body at all, which is what the GET calls here want.
    return send(network, request, method,
                body.isEmpty() ? std::nullopt : std::optional<QByteArray>(body));
}

} // namespace

TEST(OwnerGuard, AdmitsTheOwnerAndRefusesEveryoneElseBeforeAnyRoute)
{
    const Case cases[] = {
        {"the owner", [](auto &) {}, true, 200, ""},
        {"localhost by name", [](auto &r) { r.host = "localhost:40123"; }, true, 200, ""},
        {"no owner's proof", [](auto &r) { r.ownerProof.clear(); }, false, 403, "not_owner"},
        {"another secret's proof",
         [](auto &r) {
             // Right form and current time, so the wrong key is the only reason left to refuse it.
             r.ownerProof = OwnerProof::requestProof(otherSecret, now, "0123456789abcdef");
         },
         false, 403, "not_owner"},
        {"a proof from long ago",
         [](auto &r) {
             // Signed with the right secret but an hour old, so its age alone must refuse it.
             r.ownerProof = OwnerProof::requestProof(secret, now - 3600, "0123456789abcdef");
         },
         false, 403, "not_owner"},
        {"a proof whose stamp was changed",
         [](auto &r) { r.ownerProof.replace(0, 10, QByteArray::number(now + 1)); }, false, 403,
         "not_owner"},
        // Stamps at the edges of a 64-bit number: refused without any arithmetic overflowing.
        {"the lowest stamp there is",
         [](auto &r) {
             // A proof begins with its stamp, and stamp 0 is one character long. Replacing that
             // one character therefore swaps the whole stamp and leaves the rest as it was. The
             // guard's time minus this lowest value would not fit in 64 bits.
             r.ownerProof = OwnerProof::requestProof(secret, 0, "0123456789abcdef");
             r.ownerProof.replace(0, 1, "-9223372036854775808");
         },
         false, 403, "not_owner"},
        {"the highest stamp there is",
         [](auto &r) {
             r.ownerProof = OwnerProof::requestProof(secret, 0, "0123456789abcdef");
             r.ownerProof.replace(0, 1, "9223372036854775807");
         },
         false, 403, "not_owner"},
        {"a signed stamp", [](auto &r) { r.ownerProof.prepend('+'); }, false, 403, "not_owner"},
        {"a foreign Host", [](auto &r) { r.host = "evil.example:40123"; }, false, 421,
         "foreign_host"},
        {"another port in Host", [](auto &r) { r.host = "127.0.0.1:40124"; }, false, 421,
         "foreign_host"},
        {"no Host", [](auto &r) { r.host.clear(); }, false, 421, "foreign_host"},
        {"a peer elsewhere", [](auto &r) { r.peer = QHostAddress(QStringLiteral("192.0.2.7")); },
         false, 421, "foreign_host"},
        {"an Origin", [](auto &r) { r.origin = "https://evil.example"; }, false, 403,
         "browser_request"},
        {"text/plain", [](auto &r) { r.contentType = "text/plain;charset=UTF-8"; }, false, 403,
         "browser_request"},
        {"a form", [](auto &r) { r.contentType = "application/x-www-form-urlencoded"; }, false, 403,
         "browser_request"},
        {"multipart", [](auto &r) { r.contentType = "multipart/form-data; boundary=x"; }, false,
         403, "browser_request"},
        {"the privacy page without a proof",
         [](auto &r) {
             // The proof is the only thing taken away that the guard asks for elsewhere; host and
             // peer stay good, so the row shows that this page is open without a proof.
             r.method = "GET";
             r.path = QStringLiteral("/privacy");
             r.ownerProof.clear();
         },
         true, 200, ""},
    };
    for (const Case &c : cases) {
        OwnerGuard::Request request = ownerRequest();
        c.change(request);
        // A new guard for each row, because the rows share one proof and a proof is taken once.
        // With a shared guard "localhost by name" would be refused as a copy of "the owner".
        const OwnerGuard::Verdict verdict = guard().check(request);
        EXPECT_EQ(verdict.pass, c.passes) << c.name;
        EXPECT_EQ(verdict.status, c.status) << c.name;
        if (!c.passes) {
            // A body without "error" reads as an empty string here, so a missing code shows up as
            // a failed comparison.
            EXPECT_EQ(verdict.body.value("error", ""), c.code) << c.name;
        }
    }
}

TEST(OwnerGuard, AnswersAChallengeWithAProofOfTheSecretOnly)
{
    OwnerGuard::Request request = ownerRequest();
    request.method = "GET";
    request.path = QStringLiteral("/v1/owner");
    // The challenge is answered without a proof from the asker, so a client can check the service
    // before it sends one.
    request.ownerProof.clear();
    request.challenge = "00112233445566778899aabbccddeeff";
    const OwnerGuard::Verdict verdict = guard().check(request);
    EXPECT_FALSE(verdict.pass); // answered by the door itself
    EXPECT_EQ(verdict.status, 200);
    // The expected value is worked out anew from the secret, the challenge and the address. The
    // comparisons after it change one of these at a time, to show that the answer depends on it.
    EXPECT_EQ(verdict.body.value("proof", ""),
              OwnerProof::serviceProof(secret, request.challenge, "127.0.0.1:40123").toStdString());
    EXPECT_NE(
        verdict.body.value("proof", ""),
        OwnerProof::serviceProof(otherSecret, request.challenge, "127.0.0.1:40123").toStdString());
    // The answer covers the address it was asked at: passed on by a relay that listens
    // elsewhere, it proves nothing there.
    EXPECT_NE(verdict.body.value("proof", ""),
              OwnerProof::serviceProof(secret, request.challenge, "127.0.0.1:40124").toStdString());
    // A guard on a socket has no port. The address its answer covers is "unix:" followed by the
    // socket's path, whatever the Host header says.
    const OwnerGuard onSocket(secret, QStringLiteral("/run/user/1000/parlo/service-a.sock"),
                              [] { return now; });
    request.host = "localhost";
    EXPECT_EQ(onSocket.check(request).body.value("proof", ""),
              OwnerProof::serviceProof(secret, request.challenge,
                                       "unix:/run/user/1000/parlo/service-a.sock")
                  .toStdString());

    request.challenge = "not hex";
    // The host is still the "localhost" set for the socket guard, without a port, and the expected
    // verdict is 400 for the challenge, not 421 for the host.
    EXPECT_EQ(guard().check(request).status, 400);
    // A page cannot ask either.
    request.challenge = "00112233445566778899aabbccddeeff";
    // The challenge is well formed again by now, so the 403 comes from the Origin.
    request.origin = "https://evil.example";
    EXPECT_EQ(guard().check(request).status, 403);
}

TEST(OwnerGuard, AProofIsTakenOnceWithinAShortWindow)
{
    // One guard for the whole test: the proofs already taken are remembered in the object, and a
    // new guard would accept the copy.
    OwnerGuard door = guard();
    const OwnerGuard::Request request = ownerRequest();
    EXPECT_TRUE(door.check(request).pass);
    // The same request again, or its proof on another route: a copy, refused.
    const OwnerGuard::Verdict again = door.check(request);
    EXPECT_FALSE(again.pass);
    EXPECT_EQ(again.body.value("error", ""), "not_owner");
    // requestProof is given no method or path, so the proof is not tied to a route. It is refused
    // here because it was already used.
    OwnerGuard::Request elsewhere = request;
    elsewhere.method = "GET";
    elsewhere.path = QStringLiteral("/v1/sync");
    EXPECT_FALSE(door.check(elsewhere).pass);
    // A fresh proof passes; one from just outside the window does not.
    OwnerGuard::Request fresh = request;
    // Same second and same secret, only the random part differs: two requests within one second
    // both pass if each has its own.
    fresh.ownerProof = OwnerProof::requestProof(secret, now, "fedcba9876543210fedcba9876543210");
    EXPECT_TRUE(door.check(fresh).pass);
    // One second past the window, with a random part not used before, so only the age can refuse
    // it.
    fresh.ownerProof = OwnerProof::requestProof(secret, now - OwnerGuard::proofWindowSeconds - 1,
                                                "00000000000000001111111111111111");
    EXPECT_FALSE(door.check(fresh).pass);
}

TEST(OwnerGuard, TheSecretIsMadeOnceReadableByItsOwnerAlone)
{
    QTemporaryDir folder;
    QString error;
    // The folder is empty, so this call makes the secret; the later call on the same folder must
    // read it back unchanged, or proofs made with the first would stop working.
    const QByteArray made = OwnerGuard::loadOrCreateSecret(folder.path(), error);
    ASSERT_EQ(made.size(), 64) << error.toStdString();
    const QString path = folder.filePath(QString::fromLatin1(OwnerProof::secretFileName));
    struct stat status
    { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask drops the file type bits from the mode and keeps the permissions.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(OwnerGuard::loadOrCreateSecret(folder.path(), error), made);

    // Opened to others, it is no longer trusted.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    // Failure is reported as an empty result with a text in error; neither the exposed secret nor
    // a new one is returned.
    EXPECT_TRUE(OwnerGuard::loadOrCreateSecret(folder.path(), error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(ServiceOwner, AnotherUsersRequestsAreRefusedAndCountAgainstNothing)
{
    ServiceConfig config = testConfig({});
    // Chosen so that the sums come out exactly: the owner's sign-in takes one code and the two
    // addresses at the end take the other two. If even one of the refused requests were counted,
    // the last askCode would be over the limit and come back empty.
    config.codesPerAddressPerHour = 3; // a limit the other user could otherwise use up
    LocalService service(config);
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    const QString owner = QStringLiteral("owner@example.com");
    const QString token = service.signIn(owner);
    ASSERT_FALSE(token.isEmpty());

    // Another user of the computer: no secret, or a secret of another service of their own.
    const QByteArray foreignProof = OwnerProof::requestProof(
        otherSecret, QDateTime::currentSecsSinceEpoch(), "0123456789abcdef");
    // The foreign proof carries the real current time, as the running service uses the real clock,
    // so only its secret is wrong.
    for (const QByteArray &proof : {QByteArray(), foreignProof}) {
        const QList<QPair<QByteArray, QByteArray>> headers {{"Content-Type", "application/json"},
                                                            {"Parlo-Owner", proof}};
        // Ten requests for each kind of proof, twenty in all, well past the limit of three.
        for (int i = 0; i < 10; ++i) {
            const Answer code = rawCall(service.network, "POST",
                                        service.url(QStringLiteral("v1/auth/email/start")), headers,
                                        emailBody("owner@example.com"));
            EXPECT_EQ(code.status, 403);
            EXPECT_TRUE(code.refusal("not_owner")) << code.body.toStdString();
            EXPECT_FALSE(code.body.contains("localCode"));
        }
        const Answer signIn = rawCall(
            service.network, "POST", service.url(QStringLiteral("v1/auth/email/finish")), headers,
            QByteArray::fromStdString(
                Json {{"email", "owner@example.com"}, {"code", "000000"}}.dump()));
        EXPECT_EQ(signIn.status, 403);
        auto withToken = headers;
        // The owner's real session token is added, to show that a valid token does not stand in
        // for the proof.
        withToken.append({"Authorization", "Bearer " + token.toUtf8()});
        const Answer sync
            = rawCall(service.network, "GET", service.url(QStringLiteral("v1/sync")), withToken);
        EXPECT_EQ(sync.status, 403);
        EXPECT_FALSE(sync.body.contains("version"));
    }
    // The owner's limit is untouched: one code was used for the sign-in above.
    EXPECT_FALSE(service.askCode(QStringLiteral("second@example.com")).isEmpty());
    EXPECT_FALSE(service.askCode(QStringLiteral("third@example.com")).isEmpty());
    // And the owner's session still reads its account.
    EXPECT_EQ(service.call("GET", QStringLiteral("v1/me"), token).status, 200);
}

TEST(ServiceOwner, ACrossSiteRequestFromAPageIsRefused)
{
    LocalService service;
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    // Made for this running service, so in the last row the proof is good and the refusal must
    // come from the page's headers.
    const QByteArray proof = ownerProof(service.url({}));
    struct Page
    {
        const char *name;
        QList<QPair<QByteArray, QByteArray>> headers;
        int status;
    };
    // The first row lacks a proof as well, so its 403 alone does not tell which check refused it;
    // the third row settles that. The second row also has no proof yet expects 421, so a foreign
    // Host must be decided before the missing proof.
    const Page pages[] = {
        {"a text/plain post from a page",
         {{"Content-Type", "text/plain"}, {"Origin", "https://evil.example"}},
         403},
        {"a rebound name", {{"Content-Type", "application/json"}, {"Host", "evil.example:1"}}, 421},
        // Even a page that somehow had the proof is refused for what it is.
        {"a page with the proof",
         {{"Content-Type", "text/plain"},
          {"Origin", "https://evil.example"},
          {"Parlo-Owner", proof}},
         403},
    };
    for (const Page &page : pages) {
        const Answer answer
            = rawCall(service.network, "POST", service.url(QStringLiteral("v1/auth/email/start")),
                      page.headers, emailBody("victim@example.com"));
        EXPECT_EQ(answer.status, page.status) << page.name << " " << answer.body.toStdString();
        EXPECT_FALSE(answer.body.contains("localCode")) << page.name;
    }
}
