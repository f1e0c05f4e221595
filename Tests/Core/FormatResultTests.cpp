/*
 * Checks the JSON form of a formatting result, the texts of its status and the defaults of a
 * formatting request. One fully filled sample serves the result tests: it goes out and back whole,
 * then with its optional and list members emptied, then with one member at a time removed or
 * replaced. That last step shows that a single bad member makes the whole read throw.
 */
#include "FormatResult.h"
#include "Formatting/FormatRequest.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

FormatResult sample()
{
    return FormatResult {.text = QStringLiteral("Area $\\pi r^2$"),
                         .spans = {QStringLiteral("\\pi r^2")},
                         .hasMath = true,
                         .segments = {Segment::text(QStringLiteral("Area ")),
                                      Segment::math(QStringLiteral("\\pi r^2"))},
                         .status = FormatResult::Status::repaired,
                         .problem = QStringLiteral("bad JSON"),
                         .llmCalls = 2,
                         .latencySeconds = 1.25,
                         .attemptSeconds = 0.5,
                         .anyFromCache = true,
                         .resolvedMode = DictationMode::autoDetect};
}

} // namespace

TEST(FormatRequest, ShortConstructionLeavesTheLastThreeAtTheirDefaults)
{
    const FormatRequest request {
        QStringLiteral("x"), DictationMode::equation, DelimiterStyle::raw, std::nullopt, {}};
    EXPECT_FALSE(request.editing);
    EXPECT_FALSE(request.dictationID);
    EXPECT_FALSE(request.isCleanup);
}

TEST(FormatResult, RoundTripsWithAndWithoutOptionals)
{
    EXPECT_EQ(Json(sample()).get<FormatResult>(), sample());

    FormatResult bare = sample();
    bare.problem.reset();
    bare.attemptSeconds.reset();
    bare.segments.clear();
    bare.spans.clear();
    // Absent optionals leave no key at all, while empty lists are still written as [], because
    // reading needs the keys of both lists.
    const Json j = bare;
    EXPECT_FALSE(j.contains("problem"));
    EXPECT_FALSE(j.contains("attemptSeconds"));
    EXPECT_EQ(j["segments"], Json::array());
    EXPECT_EQ(j["spans"], Json::array());
    EXPECT_EQ(j["status"], "repaired");
    EXPECT_EQ(j["resolvedMode"], "auto");
    EXPECT_EQ(j.get<FormatResult>(), bare);
}

TEST(FormatResult, DecodingFailsOnAnyMissingOrWrongMember)
{
    const Json good = sample();
    // The members that must be present; problem and attemptSeconds are not in this list because a
    // result without them is valid.
    for (const char *key : {"text", "spans", "hasMath", "segments", "status", "llmCalls",
                            "latencySeconds", "anyFromCache", "resolvedMode"}) {
        Json missing = good;
        missing.erase(key);
        EXPECT_THROW(missing.get<FormatResult>(), DecodingError) << key;
    }
    // Values close to right ones must fail too: 1 is not taken as true, 1.5 calls are not cut to 1
    // and the text "2" is not turned into a number. An optional member may be missing, but may not
    // hold the wrong type.
    const std::pair<const char *, Json> wrong[] = {
        {"status", "FellBack"}, {"status", "fellback"},    {"resolvedMode", "Auto"},
        {"hasMath", 1},         {"llmCalls", 1.5},         {"llmCalls", "2"},
        {"spans", Json {1, 2}}, {"segments", Json {"x"}},  {"latencySeconds", false},
        {"problem", 3},         {"attemptSeconds", "0.1"},
    };
    for (const auto &[key, value] : wrong) {
        Json changed = good;
        changed[key] = value;
        EXPECT_THROW(changed.get<FormatResult>(), DecodingError) << key << " " << value.dump();
    }
    // Null reads like a missing optional, and a member that the type does not know is ignored.
    Json nulls = good;
    nulls["problem"] = nullptr;
    nulls["attemptSeconds"] = nullptr;
    nulls["unknown"] = 1;
    const auto decoded = nulls.get<FormatResult>();
    EXPECT_FALSE(decoded.problem);
    EXPECT_FALSE(decoded.attemptSeconds);
}

TEST(FormatResultStatus, RawTextsAreCaseSensitiveAndHashLikeTheirText)
{
    EXPECT_EQ(fromRaw<FormatResult::Status>(QStringLiteral("fellBack")),
              FormatResult::Status::fellBack);
    EXPECT_FALSE(fromRaw<FormatResult::Status>(QStringLiteral("FellBack")));
    EXPECT_EQ(allCases<FormatResult::Status>(),
              (std::vector {FormatResult::Status::ok, FormatResult::Status::repaired,
                            FormatResult::Status::fellBack}));
    EXPECT_EQ(qHash(FormatResult::Status::repaired, 7), qHash(QStringLiteral("repaired"), 7));
}
