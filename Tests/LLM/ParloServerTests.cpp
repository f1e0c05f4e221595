#include "LLM/ParloServer.h"

#include <gtest/gtest.h>

namespace {

using ServerError = ParloServer::ServerError;

TEST(ParloServer, RefusalReadsTheServiceObjectOrFallsBackToTheStatus)
{
    struct Row
    {
        QByteArray body;
        int status;
        ServerError expected;
    };
    const auto fallback = [](int status) {
        return ServerError::refused(
            QStringLiteral("http_%1").arg(status),
            QStringLiteral("The server answered with HTTP %1.").arg(status));
    };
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
    EXPECT_EQ(ServerError::unreachable(QStringLiteral("Host not found")).description(),
              QStringLiteral("Can't reach the Parlo server: Host not found"));
    EXPECT_FALSE(ServerError::refused(QStringLiteral("a"), QStringLiteral("m"))
                 == ServerError::refused(QStringLiteral("b"), QStringLiteral("m")));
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
        const ParloServer server {QUrl(QString::fromLatin1(row.base)), nullptr};
        EXPECT_EQ(server.url(QStringLiteral("v1/complete")).toString(),
                  QString::fromLatin1(row.expected));
    }
}

} // namespace
