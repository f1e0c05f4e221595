/*
 * Pins down how LLMError values are worded, compared and caught. The descriptions are checked
 * against exact strings, so a change of wording in LLMError has to be made here too. Equality is
 * checked on pairs that differ in just the case or just the payload, and the last test throws an
 * error and reads its text through the TesselError base.
 */
#include "LLM/LLMError.h"

#include <gtest/gtest.h>

// Payloads are neither trimmed nor range-checked: " x " keeps both blanks, giving two after the
// colon, and the statuses 0, -1 and 10000 are printed as they are. An absent reason reads "(no
// reason)", whereas an empty one leaves "()".
TEST(LLMError, DescriptionsAppendThePayloadUnchanged)
{
    const std::pair<LLMError, QString> cases[] = {
        {LLMError::http(429, QStringLiteral("Too many")), QStringLiteral("HTTP 429: Too many")},
        {LLMError::http(0, QString()), QStringLiteral("HTTP 0: ")},
        {LLMError::http(-1, QStringLiteral(" x ")), QStringLiteral("HTTP -1:  x ")},
        {LLMError::http(10000, QStringLiteral("m")), QStringLiteral("HTTP 10000: m")},
        {LLMError::dailyQuotaExhausted(QStringLiteral("q")),
         QStringLiteral("Daily free tier quota used up: q")},
        {LLMError::billing(QStringLiteral("b")), QStringLiteral("Billing error: b")},
        {LLMError::blocked(QStringLiteral("SAFETY")), QStringLiteral("The model refused: SAFETY")},
        {LLMError::emptyResponse(std::nullopt), QStringLiteral("Empty model response (no reason)")},
        {LLMError::emptyResponse(QString()), QStringLiteral("Empty model response ()")},
        {LLMError::emptyResponse(QStringLiteral("MAX_TOKENS")),
         QStringLiteral("Empty model response (MAX_TOKENS)")},
        {LLMError::transport(QStringLiteral("timed out")),
         QStringLiteral("Network error: timed out")},
        {LLMError::notCached(), QStringLiteral("Not in the response cache")},
        // A service's refusal is its own sentence, with no status in front.
        {LLMError::refused(QStringLiteral("no_model"), QStringLiteral("No model here.")),
         QStringLiteral("No model here.")},
        // The time given, in whole seconds and never less than one.
        {LLMError::timedOut(8.1),
         QStringLiteral("The language model didn't answer within 8 seconds.")},
        {LLMError::timedOut(0.3),
         QStringLiteral("The language model didn't answer within 1 second.")},
        {LLMError::timedOut(std::nullopt),
         QStringLiteral("The language model took too long to answer.")},
        {LLMError::unusableAnswer(QStringLiteral("not JSON")),
         QStringLiteral("The language model's answer could not be used.")},
    };
    for (const auto &[error, description] : cases)
        EXPECT_EQ(error.description(), description);

    // Only the key's name and the closing full stop are fixed, which leaves the rest of this
    // sentence free to change.
    const QString missing = LLMError::missingAPIKey().description();
    EXPECT_TRUE(missing.contains(QStringLiteral("Gemini API key")));
    EXPECT_TRUE(missing.endsWith(QLatin1Char('.')));
}

TEST(LLMError, EqualityComparesCaseAndPayload)
{
    EXPECT_EQ(LLMError::http(500, QStringLiteral("a")), LLMError::http(500, QStringLiteral("a")));
    EXPECT_NE(LLMError::http(500, QStringLiteral("a")), LLMError::http(501, QStringLiteral("a")));
    // Both sides carry the payload "a", so only the case can tell them apart.
    EXPECT_NE(LLMError::billing(QStringLiteral("a")),
              LLMError::dailyQuotaExhausted(QStringLiteral("a")));
    // An absent reason and an empty one are different values, in line with their different
    // descriptions.
    EXPECT_NE(LLMError::emptyResponse(std::nullopt), LLMError::emptyResponse(QString()));
    EXPECT_NE(LLMError::timedOut(8), LLMError::timedOut(9));
    EXPECT_NE(LLMError::timedOut(std::nullopt), LLMError::timedOut(8));
}

TEST(LLMError, IsThrownAndCaughtAsATesselError)
{
    try {
        throw LLMError::blocked(QStringLiteral("OTHER"));
    } catch (const TesselError &e) {
        // what() must give the same text as description(), so a handler that knows only the base
        // type can still report the error in full.
        EXPECT_STREQ(e.what(), "The model refused: OTHER");
    }
}
