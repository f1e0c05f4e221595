#include "Formatting/Formatter.h"
#include "Support/AsyncTesting.h"

#include <gtest/gtest.h>

namespace {

// Formats by echoing the transcript; leaves warmUp to the interface.
class EchoFormatter : public Formatter
{
public:
    QCoro::Task<FormatResult> format(FormatRequest request, CancelToken cancel) override
    {
        cancel.check();
        co_return FormatResult {.text = request.transcript,
                                .status = FormatResult::Status::fellBack,
                                .resolvedMode = request.mode};
    }
};

} // namespace

TEST(Formatter, ConformersAnswerThroughTheInterfaceAndMayLeaveWarmUpOut)
{
    EchoFormatter echo;
    Formatter &formatter = echo;
    formatter.warmUp();

    const FormatRequest request {QStringLiteral("x squared"),
                                 DictationMode::equation,
                                 DelimiterStyle::dollar,
                                 std::nullopt,
                                 {}};
    const auto done = AsyncTesting::observe(formatter.format(request, CancelToken()));
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return done->ended; }));
    ASSERT_TRUE(done->succeeded());
    EXPECT_EQ(done->value->text, QStringLiteral("x squared"));
    EXPECT_EQ(done->value->resolvedMode, DictationMode::equation);

    CancelSource source;
    source.cancel();
    const auto cancelled = AsyncTesting::observe(formatter.format(request, source.token()));
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return cancelled->ended; }));
    EXPECT_TRUE(cancelled->failedWith<Cancelled>());
}
