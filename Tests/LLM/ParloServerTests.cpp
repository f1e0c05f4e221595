/*
 * Checks the parts of the service client that work without a connection: turning a failed answer
 * into an error, joining addresses, merging the account's privacy answers into the settings, the
 * JSON form of the account records, and deciding which addresses may carry a token. Four of the
 * six tests walk a table of rows, each row holding an input and the result it must give. The tests
 * share no state, so they can run in any order.
 */
#include "LLM/ParloServer.h"
#include "TesselSettings.h"

#include <gtest/gtest.h>

namespace {

using ServerError = ParloServer::ServerError;

TEST(ParloServer, RefusalReadsTheServiceObjectOrFallsBackToTheStatus)
{
    // One answer of the service: its raw body, its HTTP status and the error both together must
    // give.
    struct Row
    {
        QByteArray body;
        int status;
        ServerError expected;
    };
    // Builds the error expected when the body is of no use: status 503 gives the code "http_503"
    // and the message "The server answered with HTTP 503."
    const auto fallback = [](int status) {
        return ServerError::refused(
            QStringLiteral("http_%1").arg(status),
            QStringLiteral("The server answered with HTTP %1.").arg(status));
    };
    // The service's own words count only when the body is a JSON object in which both "error" and
    // "message" are strings; extra keys do no harm. A missing message, a number, a null, an array
    // or HTML falls back to the status, and so does status 0.
    const std::vector<Row> rows {
        {R"({"error":"unauthorized","message":"Sign in again.","extra":1})", 401,
         ServerError::refused(QStringLiteral("unauthorized"), QStringLiteral("Sign in again."))},
        {"", 503, fallback(503)},
        {"<html>busy</html>", 502, fallback(502)},
        {R"(["error","message"])", 400, fallback(400)},
        {R"({"error":"x"})", 400, fallback(400)},
        {R"({"error":"x","message":7})", 400, fallback(400)},
        {R"({"error":null,"message":"m"})", 400, fallback(400)},
        {"{}", 0, fallback(0)},
    };
    for (const Row &row : rows)
        EXPECT_EQ(ParloServer::refusal(row.body, row.status), row.expected) << row.body.data();
}

TEST(ParloServer, DescriptionsAndEquality)
{
    EXPECT_EQ(ServerError::refused(QStringLiteral("c"), QStringLiteral("Declined.")).description(),
              QStringLiteral("Declined."));
    // An unreachable error puts a fixed sentence before the network's reason, while a refusal
    // above shows the service's message unchanged.
    EXPECT_EQ(ServerError::unreachable(QStringLiteral("Host not found")).description(),
              QStringLiteral("Can't reach the Parlo server: Host not found"));
    EXPECT_FALSE(ServerError::refused(QStringLiteral("a"), QStringLiteral("m"))
                 == ServerError::refused(QStringLiteral("b"), QStringLiteral("m")));
    // Both carry the message "m", yet a refusal must not equal a failed connection.
    EXPECT_FALSE(ServerError::unreachable(QStringLiteral("m"))
                 == ServerError::refused(QString(), QStringLiteral("m")));
}

TEST(ParloServer, PathsJoinWithExactlyOneSlash)
{
    struct Row
    {
        const char *base;
        const char *expected;
    };
    for (const Row &row :
         {Row {"https://api.example.com", "https://api.example.com/v1/complete"},
          Row {"https://api.example.com/", "https://api.example.com/v1/complete"},
          Row {"https://example.com/parlo", "https://example.com/parlo/v1/complete"},
          Row {"https://example.com/parlo/", "https://example.com/parlo/v1/complete"}}) {
        // A null network session will do, since the test only builds an address and sends nothing.
        const ParloServer server {QUrl(QString::fromLatin1(row.base)), nullptr};
        EXPECT_EQ(server.url(QStringLiteral("v1/complete")).toString(),
                  QString::fromLatin1(row.expected));
    }
}

TEST(ParloServer, PrivacyMergeNeverTurnsDataSaleBackOnNorReplacesANo)
{
    using Privacy = ParloServer::Privacy;
    // The local settings, the account's answers, the settings expected after the merge, and
    // whether the two sides disagreed before it.
    struct Row
    {
        bool allowDataSale;
        std::optional<bool> settingsAdult;
        Privacy account;
        bool mergedAllow;
        std::optional<bool> mergedAdult;
        bool differs;
    };
    // The account's pair is "do not sell" first, then the adult answer. Sale stays allowed only if
    // the settings allow it and the account does not object: true with {true, true} gives false,
    // and false with {false, true} stays false. For the adult question a "no" on either side wins,
    // and a missing answer takes the other side's. In the fourth row the merge changes nothing,
    // yet the two sides differ, because the account has no adult answer while the settings do.
    const std::vector<Row> rows {
        {true, std::nullopt, {true, true}, false, true, true},
        {false, false, {false, true}, false, false, true},
        {true, true, {false, true}, true, true, false},
        {true, true, {false, std::nullopt}, true, true, true},
        {true, true, {true, true}, false, true, true},
        {true, true, {false, false}, true, false, true},
        {true, std::nullopt, {false, std::nullopt}, true, std::nullopt, false},
    };
    for (const Row &row : rows) {
        TesselSettings settings;
        settings.allowDataSale = row.allowDataSale;
        settings.eighteenOrOlder = row.settingsAdult;
        // A setting the account knows nothing about, to show that the merge carries it over.
        settings.language = QStringLiteral("de");
        const TesselSettings merged = row.account.merged(settings);
        EXPECT_EQ(merged.allowDataSale, row.mergedAllow);
        EXPECT_EQ(merged.eighteenOrOlder, row.mergedAdult);
        EXPECT_EQ(merged.language, QStringLiteral("de"));
        // The comparison uses the settings as they were before the merge.
        EXPECT_EQ(row.account.differs(settings), row.differs);
    }
}

TEST(ParloServer, RecordsWriteTheirKeysAndLeaveAbsentOnesOut)
{
    using Status = ParloServer::Status;
    // A record with nothing set becomes an empty object, with no null entries.
    EXPECT_EQ(Json(Status {}), Json::object());
    const Status full {QStringLiteral("a@b.c"), QStringLiteral("A"),
                       ParloServer::EmailPreferences {true}, ParloServer::Privacy {true, false}};
    const Json json = full;
    EXPECT_EQ(json,
              (Json {{"email", "a@b.c"},
                     {"name", "A"},
                     {"emails", Json {{"tips", true}}},
                     {"privacy", Json {{"doNotSell", true}, {"eighteenOrOlder", false}}}}));
    // Reading the JSON back must give an equal record, so the writer and the reader have to agree
    // on each key.
    EXPECT_EQ(json.get<Status>(), full);
    EXPECT_EQ(Json(ParloServer::Privacy {false, std::nullopt}), (Json {{"doNotSell", false}}));
}

TEST(ParloServer, OnlyTheLoopbackMayHaveLocalCodesAndPlainHttp)
{
    struct Row
    {
        const char *url;
        bool loopback;
        bool mayCarryToken;
    };
    for (const Row &row :
         {Row {"https://api.example.com", false, true},
          Row {"http://api.example.com", false, false}, Row {"http://127.0.0.1:8080", true, true},
          Row {"http://127.5.0.1", true, true}, Row {"http://localhost:9", true, true},
          Row {"http://[::1]:9", true, true}, Row {"https://localhost", true, true},
          Row {"ftp://127.0.0.1", false, false}, Row {"http://10.0.0.1", false, false}}) {
        const QUrl url(QString::fromLatin1(row.url));
        EXPECT_EQ(ParloServer::isLoopback(url), row.loopback) << row.url;
        EXPECT_EQ(ParloServer::mayCarryToken(url), row.mayCarryToken) << row.url;
    }
}

} // namespace
