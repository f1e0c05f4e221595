/*
 * Runs GeminiClient::parse over whole response bodies and checks which of three ways it ends: with
 * a response, with an LLMError or with a DecodingError. A row states the expected ending through
 * which of its optional fields are set. The test body has one branch per ending, and each branch
 * fails when the row asked for another.
 */
#include "LLM/GeminiClient.h"
#include "LLM/LLMError.h"

#include <gtest/gtest.h>

namespace {

// At most one of text and error is set. With both empty, the row expects a DecodingError, as for
// "<html>".
struct Case
{
    const char *name;
    const char *body;
    std::optional<QString> text; // the answer, or none when it fails
    std::optional<LLMError> error; // the LLMError, when it fails with one
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class GeminiParse : public ::testing::TestWithParam<Case>
{ };

TEST_P(GeminiParse, ReadsTheFirstCandidate)
{
    const Case &c = GetParam();
    try {
        const LLMResponse response = GeminiClient::parse(c.body, 1.25);
        // The assertion leaves the test before the next line would dereference an empty optional.
        ASSERT_TRUE(c.text) << "expected a failure";
        EXPECT_EQ(response.text, *c.text);
        // The latency passed to parse must come back unchanged; 1.25 has an exact binary form, so
        // plain equality is enough.
        EXPECT_EQ(response.latencySeconds, 1.25);
        EXPECT_EQ(response.attemptSeconds, std::nullopt);
    } catch (const LLMError &error) {
        ASSERT_TRUE(c.error) << error.description().toStdString();
        EXPECT_EQ(error, *c.error) << error.description().toStdString();
    } catch (const DecodingError &) {
        // No error is named in such a row, so both fields must be empty. An exception of another
        // type isn't caught here, and GoogleTest reports it as a failure.
        EXPECT_FALSE(c.text);
        EXPECT_FALSE(c.error);
    }
}

// In ThoughtsSkipped, "hmm" is dropped for "thought":true while "x" and "y" are joined to "xy". A
// blockReason wins over usable candidates. A wrong type fails the whole body even outside the
// text: promptTokenCount given as "3" loses the readable answer "x".
INSTANTIATE_TEST_SUITE_P(
    Cases, GeminiParse,
    ::testing::Values(
        Case {"TwoPartsJoinedWithNothing",
              R"({"candidates":[{"content":{"parts":[{"text":" a"},{"text":"b "}]}}]})",
              QStringLiteral(" ab "),
              {}},
        Case {
            "ThoughtsSkipped",
            R"({"candidates":[{"content":{"parts":[{"text":"hmm","thought":true},{"text":"x","thought":false},{"text":"y"}]}}]})",
            QStringLiteral("xy"),
            {}},
        Case {
            "OnlySecondCandidateIgnored",
            R"({"candidates":[{"content":{"parts":[{"text":"first"}]}},{"content":{"parts":[{"text":"second"}]}}]})",
            QStringLiteral("first"),
            {}},
        Case {
            "OnlyThoughts",
            R"({"candidates":[{"content":{"parts":[{"text":"hmm","thought":true}]},"finishReason":"MAX_TOKENS"}]})",
            {},
            LLMError::emptyResponse(QStringLiteral("MAX_TOKENS"))},
        Case {"NoParts", R"({"candidates":[{}]})", {}, LLMError::emptyResponse({})},
        Case {"NoCandidates", R"({"candidates":[]})", {}, LLMError::emptyResponse({})},
        Case {"NullCandidates",
              R"({"candidates":null,"modelVersion":null})",
              {},
              LLMError::emptyResponse({})},
        Case {
            "BlockedDespiteCandidates",
            R"({"promptFeedback":{"blockReason":"SAFETY"},"candidates":[{"content":{"parts":[{"text":"x"}]}}]})",
            {},
            LLMError::blocked(QStringLiteral("SAFETY"))},
        Case {
            "UnknownKeysIgnored",
            R"({"extra":1,"candidates":[{"index":0,"content":{"parts":[{"text":"x","extra":[]}]}}]})",
            QStringLiteral("x"),
            {}},
        Case {"NotJson", "<html>", {}, {}},
        Case {"WrongTypeForText", R"({"candidates":[{"content":{"parts":[{"text":5}]}}]})", {}, {}},
        Case {"WrongTypeForThought",
              R"({"candidates":[{"content":{"parts":[{"text":"x","thought":"yes"}]}}]})",
              {},
              {}},
        Case {
            "WrongTypeForCount",
            R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}],"usageMetadata":{"promptTokenCount":"3"}})",
            {},
            {}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
