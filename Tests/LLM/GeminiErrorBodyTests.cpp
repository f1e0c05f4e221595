/*
 * Feeds raw error bodies to GeminiErrorBody::from and compares the message, retry delay and
 * daily-quota flag it returns with a table of rows. A body that isn't JSON, or whose "error" isn't
 * an object, must give two absent values and false, not an exception. Each row is a test of its
 * own, so one failure doesn't hide the rest.
 */
#include "LLM/GeminiErrorBody.h"

#include <gtest/gtest.h>

namespace {

struct Case
{
    const char *name;
    QByteArray body;
    std::optional<QString> message;
    std::optional<double> retryDelay;
    bool isDailyQuota;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name on
// failure, not a dump of its bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class GeminiErrorBodyReading : public ::testing::TestWithParam<Case>
{ };

TEST_P(GeminiErrorBodyReading, ReadsMessageDelayAndQuota)
{
    const Case &c = GetParam();
    const GeminiErrorBody body = GeminiErrorBody::from(c.body);
    EXPECT_EQ(body.message, c.message);
    EXPECT_EQ(body.retryDelay, c.retryDelay);
    EXPECT_EQ(body.isDailyQuota, c.isDailyQuota);
}

// The last retryDelay decides: "3s" then "ss9ss" gives 9.0, but "3s" then "soon" gives none, so a
// bad later value also erases a good earlier one. A single entry that isn't an object, such as the
// 7 after "3s", voids the whole details list. Row names become test names, so they must be unique
// and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeminiErrorBodyReading,
    ::testing::Values(
        Case {"NotJson", "Service Unavailable", {}, {}, false},
        Case {"NotAnObject", "[1,2]", {}, {}, false},
        Case {"ErrorNotAnObject", R"({"error":"x"})", {}, {}, false},
        Case {"MessageOnly",
              R"({"error":{"message":"slow down"}})",
              QStringLiteral("slow down"),
              {},
              false},
        Case {"MessageNotText", R"({"error":{"message":5}})", {}, {}, false},
        Case {"DelayWholeSeconds", R"({"error":{"message":"m","details":[{"retryDelay":"17s"}]}})",
              QStringLiteral("m"), 17.0, false},
        Case {"DelayFraction", R"({"error":{"details":[{"retryDelay":"1.5s"}]}})", {}, 1.5, false},
        Case {"LaterDelayWins",
              R"({"error":{"details":[{"retryDelay":"3s"},{"retryDelay":"ss9ss"}]}})",
              {},
              9.0,
              false},
        Case {"LaterBadDelayClears",
              R"({"error":{"details":[{"retryDelay":"3s"},{"retryDelay":"soon"}]}})",
              {},
              {},
              false},
        Case {"DelayWithBlank", R"({"error":{"details":[{"retryDelay":" 3s"}]}})", {}, {}, false},
        Case {"DelayNotFinite", R"({"error":{"details":[{"retryDelay":"infs"}]}})", {}, {}, false},
        Case {
            "DailyQuotaAnyCase",
            R"({"error":{"details":[{"violations":[{"quotaId":"GenerateRequestsPERDAYPerProject"}]}]}})",
            {},
            {},
            true},
        Case {"MinuteQuota",
              R"({"error":{"details":[{"violations":[{"quotaId":"RequestsPerMinute"},{}]}]}})",
              {},
              {},
              false},
        Case {"DetailsNotAllObjects",
              R"({"error":{"details":[{"retryDelay":"3s"},7]}})",
              {},
              {},
              false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
