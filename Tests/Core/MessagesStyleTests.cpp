/*
 * Checks the three styles for chat messages: their stored and shown texts, what each does to a
 * message, and where it is applied at all. A message passes through apply together with the
 * application and the destination's name, and is restyled only where one of these marks a chat.
 * The first table varies the text with a fixed chat destination, the second varies the place with
 * a fixed text.
 */
#include "MessagesStyle.h"
#include "Support/Json.h"

#include <gtest/gtest.h>

namespace {

// With no application the destination's name alone decides, so the style table depends on
// slackName being a chat name.
const std::optional<QString> noApp;
const std::optional<QString> slackName = QStringLiteral("Slack");

} // namespace

TEST(MessagesStyle, CasesNamesAndStrictDecoding)
{
    EXPECT_EQ(
        allCases<MessagesStyle>(),
        (std::vector {MessagesStyle::normal, MessagesStyle::casual, MessagesStyle::veryCasual}));
    EXPECT_EQ(displayName(MessagesStyle::normal), QStringLiteral("Normal"));
    EXPECT_EQ(displayName(MessagesStyle::casual), QStringLiteral("Casual (no final period)"));
    EXPECT_EQ(displayName(MessagesStyle::veryCasual),
              QStringLiteral("Very casual (lowercase, no final period)"));
    EXPECT_EQ(Json("veryCasual").get<MessagesStyle>(), MessagesStyle::veryCasual);
    EXPECT_EQ(Json(MessagesStyle::casual), Json("casual"));
    EXPECT_FALSE(fromRaw<MessagesStyle>(QStringLiteral("Casual")));
    EXPECT_THROW(Json("Casual").get<MessagesStyle>(), DecodingError);
}

TEST(MessagesStyle, RestylesOneLineChatMessages)
{
    struct Row
    {
        MessagesStyle style;
        const char *text;
        const char *expected;
    };
    const Row rows[] = {
        {MessagesStyle::casual, "See you at 5.", "See you at 5"},
        {MessagesStyle::casual, "Wait...", "Wait..."},
        {MessagesStyle::casual, "Really?", "Really?"},
        {MessagesStyle::casual, "Sounds good.", "Sounds good"},
        {MessagesStyle::veryCasual, "Sounds good.", "sounds good"},
        {MessagesStyle::veryCasual, "I'm in.", "I'm in"},
        {MessagesStyle::veryCasual, "I think so.", "I think so"},
        {MessagesStyle::veryCasual, "I'll be late.", "I'll be late"},
        {MessagesStyle::veryCasual, "ID card ready.", "iD card ready"},
        {MessagesStyle::veryCasual, "  I am here.", "  I am here"},
        {MessagesStyle::veryCasual, "Über cool.", "über cool"},
        {MessagesStyle::veryCasual, "42 is fine.", "42 is fine"},
        {MessagesStyle::veryCasual, ".", ""},
        {MessagesStyle::veryCasual, "", ""},
        {MessagesStyle::normal, "See you at 5.", "See you at 5."},
        {MessagesStyle::casual, "Line one.\nLine two.", "Line one.\nLine two."},
        {MessagesStyle::veryCasual, "Line one.\nLine two.", "Line one.\nLine two."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(apply(row.style, QString::fromUtf8(row.text), noApp, slackName),
                  QString::fromUtf8(row.expected));
    }
}

TEST(MessagesStyle, OnlyChatDestinationsAreRestyled)
{
    const QString text = QStringLiteral("Sounds good.");
    const QString chat = QStringLiteral("sounds good");
    struct Row
    {
        std::optional<QString> app, destination;
        bool restyled;
    };
    // Either the application or the destination is enough: "code" with Discord is restyled, "code"
    // with Default is not.
    const Row rows[] = {
        {QStringLiteral("slack"), QStringLiteral("Default"), true}, // the app decides
        {QStringLiteral("org.telegram.desktop"), std::nullopt, true},
        {QStringLiteral("code"), QStringLiteral("Discord"), true}, // a chat page in a browser
        {std::nullopt, QStringLiteral("Teams"), true},
        {QStringLiteral("code"), QStringLiteral("Default"), false},
        {QStringLiteral("code"), std::nullopt, false},
        {std::nullopt, QStringLiteral("slack"), false}, // names compare with their case
        {std::nullopt, QStringLiteral("Mail"), false},
        {std::nullopt, std::nullopt, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.app.value_or(QStringLiteral("-")).toStdString() + " / "
                     + row.destination.value_or(QStringLiteral("-")).toStdString());
        EXPECT_EQ(apply(MessagesStyle::veryCasual, text, row.app, row.destination),
                  row.restyled ? chat : text);
    }
    // With neither an application nor a destination nothing marks a chat, so even the casual
    // styles must return the text as it came.
    for (const MessagesStyle style : allCases<MessagesStyle>())
        EXPECT_EQ(apply(style, text, noApp, std::nullopt), text);
}
