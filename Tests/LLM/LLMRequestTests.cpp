/*
 * Checks how LLMRequest goes to JSON and back, and how it compares and hashes. The tests start
 * from one small request, set the fields they are about and convert through Json. Together they
 * fix which fields are written, which are left out, how strictly decoding treats types, and which
 * differing values count as the same request.
 */
#include "LLM/LLMRequest.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

// Sets just the required fields, so a test can add one optional and know that any change in the
// output comes from it.
LLMRequest sample()
{
    return LLMRequest {.model = QStringLiteral("gemini-x"),
                       .systemPrompt = QStringLiteral("You format."),
                       .userText = QStringLiteral("x squared"),
                       .temperature = 0,
                       .maxOutputTokens = 2048};
}

// Collects the top-level keys in a sorted set, so the comparison doesn't depend on the order in
// which they were written.
std::set<std::string> keys(const Json &j)
{
    std::set<std::string> result;
    for (const auto &[key, value] : j.items())
        result.insert(key);
    return result;
}

} // namespace

TEST(LLMRequest, MinimalRequestWritesExactlyTheFiveRequiredKeys)
{
    const Json j = sample();
    EXPECT_EQ(keys(j),
              (std::set<std::string> {"maxOutputTokens", "model", "systemPrompt", "temperature",
                                      "userText"}));
    // The integer check matters because decoding refuses a fractional maxOutputTokens such as 9.5.
    EXPECT_TRUE(j["maxOutputTokens"].is_number_integer());
    EXPECT_TRUE(j["temperature"].is_number());
}

TEST(LLMRequest, SchemaIsWrittenAsAStringAndOptionalsRoundTrip)
{
    LLMRequest request = sample();
    request.thinkingLevel = QStringLiteral("minimal");
    request.responseSchemaJSON = QStringLiteral(R"({"type":"object"})");
    request.purpose = QStringLiteral("repair");
    const Json j = request;
    // The schema travels as text inside a JSON string, not as a nested object, so its exact
    // characters survive the round trip.
    ASSERT_TRUE(j["responseSchemaJSON"].is_string());
    EXPECT_EQ(j["responseSchemaJSON"].get<std::string>(), R"({"type":"object"})");
    EXPECT_EQ(j.get<LLMRequest>(), request);
}

TEST(LLMRequest, DictationAndKindStayOutOfTheJson)
{
    LLMRequest tagged = sample();
    tagged.dictation = QStringLiteral("0B3F2F2E-6C1B-4F57-9A53-2E1D7B0C9A11");
    tagged.kind = QStringLiteral("cleanup");
    const Json j = tagged;
    // Equal encoded text shows that the two tags leave no trace at all, not even a null key.
    EXPECT_EQ(JsonCoding::encode(j), JsonCoding::encode(Json(sample())));
    const auto decoded = j.get<LLMRequest>();
    EXPECT_FALSE(decoded.dictation);
    EXPECT_FALSE(decoded.kind);
    // Equality does look at the tags, so a tagged request doesn't survive a round trip as an equal
    // value.
    EXPECT_NE(decoded, tagged);
    EXPECT_EQ(decoded, sample());
}

// The first row lacks maxOutputTokens and fails. A null optional counts as absent and unknown keys
// are ignored, but nothing is converted: "0" and true are no temperature, and an optional that is
// present must have the right type, as "thinkingLevel":1 shows.
TEST(LLMRequest, DecodingIsStrict)
{
    struct Case
    {
        const char *json;
        bool decodes;
    };
    const Case cases[] = {
        {R"({"model":"m","systemPrompt":"s","userText":"u","temperature":0})", false},
        {R"({"model":"m","systemPrompt":"s","userText":"u","temperature":0,"maxOutputTokens":9})",
         true},
        {R"({"model":"m","systemPrompt":"s","userText":"u","temperature":0,"maxOutputTokens":9,
             "purpose":null,"extra":[1]})",
         true},
        {R"({"model":"m","systemPrompt":"s","userText":"u","temperature":"0","maxOutputTokens":9})",
         false},
        {R"({"model":"m","systemPrompt":"s","userText":"u","temperature":true,"maxOutputTokens":9})",
         false},
        {R"({"model":"m","systemPrompt":"s","userText":"u","temperature":0,"maxOutputTokens":9.5})",
         false},
        {R"({"model":3,"systemPrompt":"s","userText":"u","temperature":0,"maxOutputTokens":9})",
         false},
        {R"({"model":"m","systemPrompt":"s","userText":"u","temperature":0,"maxOutputTokens":9,
             "thinkingLevel":1})",
         false},
        {R"(["model"])", false},
    };
    for (const Case &c : cases) {
        const Json j = Json::parse(c.json);
        if (c.decodes) {
            EXPECT_NO_THROW(j.get<LLMRequest>()) << c.json;
        } else {
            EXPECT_THROW(j.get<LLMRequest>(), DecodingError) << c.json;
        }
    }
}

// 0.0 and -0.0 compare equal but differ in their bits, and the two spellings of "café" have four
// and five code units. Equality must accept both pairs, and the hash must then agree, or a set
// would keep two entries for one request.
TEST(LLMRequest, EqualityAndHashTreatSignedZeroAndCanonicalTextAlike)
{
    LLMRequest a = sample();
    LLMRequest b = sample();
    a.temperature = 0.0;
    b.temperature = -0.0;
    a.userText = QStringLiteral("caf\u00e9");
    b.userText = QStringLiteral("cafe\u0301");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    QSet<LLMRequest> set {a, b};
    EXPECT_EQ(set.size(), 1);

    // This sets the optional to hold an empty string, which differs from leaving it unset.
    b.purpose = QString();
    EXPECT_NE(a, b); // an empty purpose is not an absent one
}
