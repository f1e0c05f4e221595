/*
 * Runs readSync and writeSync over a real network manager against a scripted HTTP server and
 * checks both the request sent and the outcome made of the answer. A test queues its answer first,
 * then calls the fixture's read or write, which start the task and turn the event loop until it
 * ends. The outcome holds either a value or an exception, and failure() turns the latter back into
 * a typed object. The tests keep apart four ways to fail: an answer that cannot be decoded, a
 * refusal, a version conflict and a server that cannot be reached.
 */
#include "Account/ParloServerSync.h"
#include "Account/SyncCoding.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeParloServer.h"
#include "Support/NetworkSession.h"
#include "SyncFixtures.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace AsyncTesting;
using namespace SyncFixtures;

namespace {

const QString token = QStringLiteral("session-token-abc");

// Fills all four maps. The first word is there for the encoding: a slash, the line separator
// U+2028 and a character outside the basic plane. Its time has a fraction, which must survive the
// trip, as the tests compare whole documents.
SyncDocument sample()
{
    SyncDocument d;
    d.words.emplace(QStringLiteral("a/b \u2028 \U0001F600"), word(now + 0.001));
    d.words.emplace("gone", gone(now - 10));
    d.snippets.emplace(key(1), live(snippet("sig", "Best,\nAna"), now));
    d.corrections.emplace(key(2), live(correction(2, 1700000000), now));
    d.preferences.emplace("language", live("en", now));
    return d;
}

// Leaves the "document" key out when there is none, instead of writing null; the service's answers
// and the expected request body are both built with it.
Json envelope(const std::optional<SyncDocument> &document, qint64 version)
{
    Json json {{"version", version}};
    if (document)
        json["document"] = SyncCoding::documentJson(*document);
    return json;
}

// Rethrows the stored exception to sort it by type and returns a copy. Success and an exception of
// another type both give nullopt, which is why callers print failureText() when the check fails. E
// comes first so that it can be named while T is deduced.
template<typename E, typename T> std::optional<E> failure(const std::shared_ptr<Outcome<T>> &o)
{
    try {
        if (o->failure)
            std::rethrow_exception(o->failure);
    } catch (const E &error) {
        return error;
    } catch (...) { }
    return std::nullopt;
}

class ParloServerSyncTest : public ::testing::Test
{
protected:
    // Takes the base address from the test, so the same network manager can be aimed at a subpath,
    // a closed port or a foreign host.
    ParloServer client(const QUrl &base) const { return ParloServer {base, network}; }

    std::shared_ptr<Outcome<SyncEnvelope>> read(const QUrl &base)
    {
        // The request only advances while the event loop turns. The outcome is shared with the
        // running task, so it can be watched from the loop's condition.
        auto outcome = observe(readSync(client(base), token));
        EXPECT_TRUE(runUntil([&] { return outcome->ended; }));
        return outcome;
    }
    std::shared_ptr<Outcome<qint64>> write(const QUrl &base, const SyncDocument &d, qint64 version)
    {
        auto outcome = observe(writeSync(client(base), token, d, version));
        EXPECT_TRUE(runUntil([&] { return outcome->ended; }));
        return outcome;
    }

    FakeParloServer server;
    std::shared_ptr<QNetworkAccessManager> network = NetworkSession::make();
};

TEST_F(ParloServerSyncTest, ReadsTheStoredDocumentWithTheToken)
{
    // Queued for the full path: the "/base/" of the address must be kept and joined to "v1/sync"
    // with a single slash.
    server.enqueue(QStringLiteral("/base/v1/sync"),
                   FakeHttpServer::json(200, envelope(sample(), 7)));
    auto outcome = read(server.baseURL(QStringLiteral("/base/")));
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    EXPECT_EQ(outcome->value->document, sample());
    EXPECT_EQ(outcome->value->version, 7);

    const auto got = server.received().back();
    EXPECT_EQ(got.method, QStringLiteral("GET"));
    EXPECT_EQ(got.path, QStringLiteral("/base/v1/sync"));
    EXPECT_EQ(got.header("Authorization"), "Bearer " + token.toUtf8());
    // A read carries no body, and so must not announce a type for one either.
    EXPECT_TRUE(got.body.isEmpty());
    EXPECT_FALSE(got.hasHeader("Content-Type"));
}

TEST_F(ParloServerSyncTest, ReadWithoutDocumentGivesOnlyTheVersion)
{
    // A missing document and an explicit null mean the same: nothing stored yet, at a known
    // version.
    for (const Json &body : {Json {{"version", 3}}, Json {{"version", 3}, {"document", nullptr}}}) {
        server.enqueue(FakeHttpServer::json(200, body));
        auto outcome = read(server.baseURL());
        ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
        EXPECT_FALSE(outcome->value->document);
        EXPECT_EQ(outcome->value->version, 3);
    }
}

TEST_F(ParloServerSyncTest, MalformedDocumentFailsTheReadSoNothingIsMerged)
{
    // Each body breaks in its own way: no "preferences", a word entry with nothing but "value", no
    // version, a version given as text, a page that is not JSON, and nothing at all. None may come
    // back as a document with gaps, since a merge would take the gaps for data.
    const std::vector<QByteArray> bodies {
        "{\"document\":{\"words\":{},\"snippets\":{},\"corrections\":{}},\"version\":4}",
        "{\"document\":{\"corrections\":{},\"preferences\":{},\"snippets\":{},\"words\":{\"w\":{"
        "\"value\":true}}},\"version\":4}",
        "{\"document\":null}",
        "{\"version\":\"4\"}",
        "<html>oops</html>",
        "",
    };
    for (const QByteArray &body : bodies) {
        server.enqueue(FakeHttpServer::respond(200, body));
        auto outcome = read(server.baseURL());
        EXPECT_TRUE(outcome->template failedWith<DecodingError>())
            << body.toStdString() << ": " << outcome->failureText().toStdString();
    }
}

TEST_F(ParloServerSyncTest, OtherStatusesAreRefusals)
{
    struct Row
    {
        FakeHttpServer::Answer answer;
        QString code;
    };
    // A 204 is a refusal here although it is a success in HTTP. The code comes from the service's
    // own refusal if the body holds one ("unauthorized"), otherwise from the status, as in
    // "http_500" for the HTML page.
    const std::vector<Row> rows {
        {FakeHttpServer::respond(204, ""), QStringLiteral("http_204")},
        {FakeParloServer::refusal(401, "unauthorized", "Sign in again."),
         QStringLiteral("unauthorized")},
        {FakeHttpServer::respond(500, "<html/>", "text/html"), QStringLiteral("http_500")},
    };
    for (const Row &row : rows) {
        server.enqueue(row.answer);
        auto outcome = read(server.baseURL());
        const auto error = failure<ParloServer::ServerError>(outcome);
        ASSERT_TRUE(error) << outcome->failureText().toStdString();
        EXPECT_EQ(error->kind(), ParloServer::ServerError::Kind::refused);
        EXPECT_EQ(error->code(), row.code);
    }
}

TEST_F(ParloServerSyncTest, WritesTheEnvelopeWithTheSyncEncoding)
{
    // The request names version 7, the one the document builds on; the answer's 8 is the new one,
    // and it is what the call returns.
    server.enqueue(QStringLiteral("/v1/sync"), FakeHttpServer::json(200, Json {{"version", 8}}));
    auto outcome = write(server.baseURL(), sample(), 7);
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    EXPECT_EQ(*outcome->value, 8);

    const auto got = server.received().back();
    EXPECT_EQ(got.method, QStringLiteral("PUT"));
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.header("Authorization"), "Bearer " + token.toUtf8());
    EXPECT_EQ(got.body, SyncCoding::encode(envelope(sample(), 7)));
    // In the raw bytes the slash is written as \/ and U+2028 as an escape. The comparison above
    // uses the same encoder on both sides and could not notice a change in that form.
    EXPECT_TRUE(got.body.contains("a\\/b \\u2028"));
    const SyncEnvelope sent = SyncEnvelope::read(got.body);
    EXPECT_EQ(sent.document, sample());
    EXPECT_EQ(sent.version, 7);
}

TEST_F(ParloServerSyncTest, ConflictCarriesTheServicesDocument)
{
    struct Row
    {
        FakeHttpServer::Answer answer;
        std::optional<SyncDocument> document;
        qint64 version;
    };
    // The version reported is the service's 8 or 9, never the 7 that was sent, and the document is
    // optional even in a conflict.
    const std::vector<Row> rows {
        {FakeHttpServer::json(409, Json {{"version", 8}}), std::nullopt, 8},
        {FakeHttpServer::json(409, envelope(sample(), 9)), sample(), 9},
    };
    for (const Row &row : rows) {
        server.enqueue(row.answer);
        auto outcome = write(server.baseURL(), SyncDocument {}, 7);
        const auto conflict = failure<SyncConflict>(outcome);
        ASSERT_TRUE(conflict) << outcome->failureText().toStdString();
        EXPECT_EQ(conflict->document(), row.document);
        EXPECT_EQ(conflict->version(), row.version);
    }
}

TEST_F(ParloServerSyncTest, UnreadableConflictOrAnswerIsNoConflict)
{
    // A 409 counts as a conflict only if its body can be read as an envelope; plain text leaves an
    // ordinary refusal with the code "http_409".
    server.enqueue(FakeHttpServer::respond(409, "busy", "text/plain"));
    auto conflict = write(server.baseURL(), SyncDocument {}, 7);
    const auto refused = failure<ParloServer::ServerError>(conflict);
    ASSERT_TRUE(refused) << conflict->failureText().toStdString();
    EXPECT_EQ(refused->code(), QStringLiteral("http_409"));

    // An empty object has the right status but no version, so the write cannot report one and
    // fails as undecodable.
    server.enqueue(FakeHttpServer::json(200, Json::object()));
    EXPECT_TRUE(write(server.baseURL(), SyncDocument {}, 7)->template failedWith<DecodingError>());

    // The body would do, but the status is 201: a write accepts 200 and treats this as a refusal.
    server.enqueue(FakeHttpServer::json(201, Json {{"version", 8}}));
    EXPECT_TRUE(write(server.baseURL(), SyncDocument {}, 7)
                    ->template failedWith<ParloServer::ServerError>());
}

TEST_F(ParloServerSyncTest, UnencodableDocumentSendsNothing)
{
    SyncDocument d;
    // JSON has no way to write NaN. The document is encoded before anything is sent, so the
    // failure leaves the service untouched.
    d.words.emplace("w", word(std::nan("")));
    auto outcome = write(server.baseURL(), d, 1);
    EXPECT_TRUE(outcome->template failedWith<SyncCoding::EncodingError>());
    EXPECT_TRUE(server.received().empty());
}

TEST_F(ParloServerSyncTest, NoAnswerIsUnreachable)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl unreachable(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    // Stays queued during the first round, which goes to the closed port, and is used up by the
    // second. Refused and dropped connections must look the same to the caller.
    server.enqueue(FakeHttpServer::dropConnection());
    for (const QUrl &base : {unreachable, server.url()}) {
        auto outcome = read(base);
        const auto error = failure<ParloServer::ServerError>(outcome);
        ASSERT_TRUE(error) << outcome->failureText().toStdString();
        EXPECT_EQ(error->kind(), ParloServer::ServerError::Kind::unreachable);
        EXPECT_TRUE(error->description().startsWith("Can't reach the Parlo server: "));
    }
}

TEST_F(ParloServerSyncTest, TokenGoesOnlyOverHttpsOrToThisMachine)
{
    // Plain http to a foreign host ends with the same kind of error as a server that gives no
    // answer.
    auto outcome = read(QUrl(QStringLiteral("http://example.com/")));
    const auto error = failure<ParloServer::ServerError>(outcome);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ParloServer::ServerError::Kind::unreachable);
    EXPECT_TRUE(server.received().empty());
}

} // namespace
