/*
 * Drives the real LLMFormatter, over a scripted client and the KaTeX validator, through a
 * reference to the Formatter interface. One request is answered and a second is cancelled, with
 * the client's counters showing what got through.
 */
#include "Formatting/Formatter.h"
#include "Formatting/LLMFormatter.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeLLMClient.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

#include <gtest/gtest.h>

// Callers hold the formatter only through the interface: warming up, formatting and
// cancellation must reach the real formatter through it.
TEST(Formatter, TheFormatterAnswersThroughTheInterface)
{
    // The script holds a single answer, enough because the second request must not reach the
    // client.
    const auto client = std::make_shared<FakeLLMClient>(FakeLLMClient::script({FakeLLMClient::text(
        QStringLiteral(R"({"segments":[{"kind":"math","content":"x^2"}]})"))}));
    LLMFormatter real(client, std::make_shared<KaTeXValidator>(KaTeXEngine::shared()),
                      QStringLiteral("gemini-3.5-flash-lite"), FormatterPrompt::shared());
    Formatter &formatter = real;
    formatter.warmUp();
    EXPECT_EQ(client->warmUps, 1);

    const FormatRequest request {QStringLiteral("x squared"),
                                 DictationMode::equation,
                                 DelimiterStyle::dollar,
                                 std::nullopt,
                                 {}};
    const auto done = AsyncTesting::observe(formatter.format(request, CancelToken()));
    // format() answers asynchronously, so the event loop has to run before the outcome can be
    // read.
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return done->ended; }));
    ASSERT_TRUE(done->succeeded());
    EXPECT_EQ(done->value->text, QStringLiteral("$$x^2$$")); // an equation is a display formula
    EXPECT_EQ(done->value->status, FormatResult::Status::ok);
    EXPECT_EQ(done->value->resolvedMode, DictationMode::equation);
    EXPECT_EQ(client->calls, 1);

    CancelSource source;
    // Cancelled before format() is called: the request must end with Cancelled, and the call count
    // must stay at 1.
    source.cancel();
    const auto cancelled = AsyncTesting::observe(formatter.format(request, source.token()));
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return cancelled->ended; }));
    EXPECT_TRUE(cancelled->failedWith<Cancelled>());
    EXPECT_EQ(client->calls, 1);
}
