/*
 * Checks the JSON form of LLMResponse in both directions. Decoding needs text, latencySeconds and
 * fromCache, and takes the remaining fields as optional; encoding leaves out those that are
 * absent. The tests cover a minimal answer, a full one and a list of malformed ones.
 */
#include "LLM/LLMResponse.h"

#include <gtest/gtest.h>

TEST(LLMResponse, MinimalJsonDecodesWithEverythingElseAbsent)
{
    const auto r
        = Json::parse(R"({"text":"hi","latencySeconds":0.5,"fromCache":false})").get<LLMResponse>();
    EXPECT_EQ(r, (LLMResponse {.text = QStringLiteral("hi"), .latencySeconds = 0.5}));
    EXPECT_FALSE(r.finishReason || r.promptTokens || r.outputTokens || r.thoughtTokens
                 || r.cachedTokens || r.attemptSeconds || r.modelVersion);
}

TEST(LLMResponse, AbsentFieldsAreNotWrittenAndFullAnswersRoundTrip)
{
    const LLMResponse minimal {.text = QStringLiteral("a/b"), .latencySeconds = 1};
    // The exact text is compared: keys in alphabetical order, a whole latency written as 1.0 and
    // the slash not escaped.
    EXPECT_EQ(JsonCoding::encode(minimal),
              R"({"fromCache":false,"latencySeconds":1.0,"text":"a/b"})");

    // thoughtTokens is zero on purpose: a count of zero is present and must not come back as
    // absent.
    const LLMResponse full {.text = QStringLiteral("{}"),
                            .finishReason = QStringLiteral("STOP"),
                            .promptTokens = 1200,
                            .outputTokens = 40,
                            .thoughtTokens = 0,
                            .cachedTokens = 1024,
                            .latencySeconds = 0.8,
                            .attemptSeconds = 0.7,
                            .modelVersion = QStringLiteral("gemini-x-001"),
                            .fromCache = true};
    EXPECT_EQ(Json(full).get<LLMResponse>(), full);
}

TEST(LLMResponse, DecodingIsStrict)
{
    // The first two bodies lack a required key. The others have a wrong type, such as 0 for a
    // boolean or 1.5 for a token count.
    for (const char *json : {
             R"({"text":"hi","latencySeconds":0.5})",
             R"({"latencySeconds":0.5,"fromCache":false})",
             R"({"text":"hi","latencySeconds":"0.5","fromCache":false})",
             R"({"text":"hi","latencySeconds":0.5,"fromCache":0})",
             R"({"text":"hi","latencySeconds":0.5,"fromCache":false,"promptTokens":"12"})",
             R"({"text":"hi","latencySeconds":0.5,"fromCache":false,"outputTokens":1.5})",
         }) {
        EXPECT_THROW(Json::parse(json).get<LLMResponse>(), DecodingError) << json;
    }
    // A null count reads as absent, an unknown key is ignored, and empty text is still valid.
    const auto withNulls = Json::parse(
        R"({"text":"","latencySeconds":0,"fromCache":true,"promptTokens":null,"other":1})");
    EXPECT_FALSE(withNulls.get<LLMResponse>().promptTokens);
}
