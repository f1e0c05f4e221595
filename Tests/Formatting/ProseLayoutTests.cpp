/*
 * Checks how finished prose is laid out for its destination. ProseLayout::email puts a greeting
 * and a sign-off on lines of their own, and ProseLayout::styled chooses between that layout, the
 * chat style and no change, using the destination and the settings.
 */
#include "Formatting/ProseLayout.h"
#include "TesselSettings.h"

#include <gtest/gtest.h>

TEST(ProseLayoutEmail, GreetingAndSignOffGetLinesOfTheirOwn)
{
    struct Row
    {
        const char *text;
        const char *expected;
    };
    // Greeting and sign-off are recognised separately, so either may be laid out alone. A greeting
    // needs a capitalised name or a known address such as "team", and text after it. A sign-off
    // must come last, follow some text and name someone other than the person greeted: "Hi Maya,
    // ... Thanks, Maya." keeps its ending inline. Whatever mark ended the greeting becomes a
    // comma.
    const Row rows[] = {
        {"hi Maya, can we meet tomorrow? Thanks, Theo.",
         "Hi Maya,\n\nCan we meet tomorrow?\n\nThanks,\nTheo"},
        {"Hello team! The build is green. Best regards, Theo",
         "Hello team,\n\nThe build is green.\n\nBest regards,\nTheo"},
        {"Dear Dr. Lane and Ms. Ortiz, here is the report. Thank you, Maya.",
         "Dear Dr. Lane and Ms. Ortiz,\n\nHere is the report.\n\nThank you,\nMaya"},
        {"Hi Maya, the notes are attached. Thanks, Maya.",
         "Hi Maya,\n\nThe notes are attached. Thanks, Maya."},
        {"Good morning, Maya and Theo: see you. Cheers, Sam!",
         "Good morning Maya and Theo,\n\nSee you.\n\nCheers,\nSam"},
        {"hey there, quick question. THANKS SO MUCH, Ana María",
         "Hey there,\n\nQuick question.\n\nTHANKS SO MUCH,\nAna María"},
        {"Hi Ana, Ben & Cy. all good? cheers, Dee",
         "Hi Ana, Ben & Cy,\n\nAll good?\n\nCheers,\nDee"},
        {"Hi I wanted to ask about Friday.", "Hi I wanted to ask about Friday."},
        {"Hi Maya,", "Hi Maya,"},
        {"hi maya, are you free?", "hi maya, are you free?"},
        {"Thanks, Theo", "Thanks, Theo"},
        {"The build is green. Thanks, Theo. See you", "The build is green. Thanks, Theo. See you"},
        {"All done. Thanks, Theo.\n", "All done.\n\nThanks,\nTheo"},
    };
    for (const Row &row : rows) {
        // Adds the input text to a failure message, since the rows share one assertion.
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ProseLayout::email(QString::fromUtf8(row.text)), QString::fromUtf8(row.expected));
    }
}

TEST(ProseLayoutStyled, EmailLayoutOrChatStyleByDestination)
{
    TesselSettings settings;
    // The most visible chat style is set so that a leak into e-mail or other destinations would
    // change the text.
    settings.messagesStyle = MessagesStyle::veryCasual;
    const QString mail = QStringLiteral("Hi Maya, see you. Thanks, Theo.");
    const QString laidOut = QStringLiteral("Hi Maya,\n\nSee you.\n\nThanks,\nTheo");

    EXPECT_EQ(ProseLayout::styled(mail, QStringLiteral("Gmail"), std::nullopt, settings), laidOut);
    EXPECT_EQ(ProseLayout::styled(mail, QStringLiteral("Mail"), QStringLiteral("slack"), settings),
              laidOut); // never the chat style in e-mail
    // A destination that is neither e-mail nor chat gets the text untouched, although both
    // features are on.
    EXPECT_EQ(ProseLayout::styled(mail, QStringLiteral("Default"), std::nullopt, settings), mail);
    EXPECT_EQ(ProseLayout::styled(QStringLiteral("Sounds good."), QStringLiteral("Slack"),
                                  std::nullopt, settings),
              QStringLiteral("sounds good"));

    // With the layout off, e-mail is left as it is. The chat style is still set, so the Outlook
    // check shows that it does not step in as a fallback.
    settings.emailLayout = false;
    EXPECT_EQ(ProseLayout::styled(mail, QStringLiteral("Gmail"), std::nullopt, settings), mail);
    EXPECT_EQ(ProseLayout::styled(QStringLiteral("Sounds good."), QStringLiteral("Outlook"),
                                  std::nullopt, settings),
              QStringLiteral("Sounds good."));
}
