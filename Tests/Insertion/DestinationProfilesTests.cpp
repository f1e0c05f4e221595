/*
 * Checks how a destination (application id, page address, math field flag) and the user's settings
 * become a named insertion profile, and the lookups beside it: block reasons, personal
 * destinations, version comparison and the table of readable sites. The builders app() and page()
 * make the destinations, and the constants and paste() give the methods expected back. The larger
 * tests are tables run through one loop that prints the failing row's label or inputs, so a new
 * case is a new row.
 */
#include "Insertion/DestinationProfiles.h"
#include "TesselSettings.h"

#include <QUrl>
#include <gtest/gtest.h>

namespace {

const InsertionMethod dollars = InsertionMethod::paste(Delimiters::dollar());
const InsertionMethod brackets = InsertionMethod::paste(Delimiters::latexBrackets());
const InsertionMethod raw = InsertionMethod::paste(Delimiters::raw());
const InsertionMethod readable = InsertionMethod::pasteReadable();

// Takes two pairs of opening and closing marks, for sites whose marks none of the constants above
// has: the Overleaf row passes $ and $, then \[ and \].
InsertionMethod paste(const char *a, const char *b, const char *c, const char *d)
{
    return InsertionMethod::paste(Delimiters(a, b, c, d));
}

Destination app(const char *id)
{
    Destination destination;
    destination.bundleIdentifier = QString::fromUtf8(id);
    return destination;
}

// The id defaults to a browser, so that the address decides the profile. The file address row
// passes another id to see the application's rule reached.
Destination page(const char *address, const char *id = "firefox")
{
    Destination destination = app(id);
    destination.url = QUrl(QString::fromUtf8(address));
    return destination;
}

// Compared word for word, both as the reason inside the blocked method and as the result of
// blockReason().
const QString pearsonReason = QStringLiteral(
    "Parlo is off inside Pearson LockDown Browser, so it can't help during a locked down exam.");

TEST(DestinationProfiles, ProfileFollowsTheRulesInOrder)
{
    TesselSettings settings;
    // Differs from the dollar style that untouched settings give, so a "Default" row that expects
    // brackets also shows that the global setting was read.
    settings.delimiterStyle = DelimiterStyle::latexBrackets;
    // Two of these entries must have no effect. The Pearson one names a blocked application, and
    // the block comes first. "org.Gnome.Geary" differs from the tested "org.gnome.Geary" only in a
    // capital, and ids in the settings match exactly, so that row keeps the readable mail profile
    // instead of dollars.
    settings.perAppDelimiters = {{"com.pearson.lockdownbrowser", DelimiterStyle::raw},
                                 {"org.gnome.Notes", DelimiterStyle::raw},
                                 {"code", DelimiterStyle::readable},
                                 {"org.Gnome.Geary", DelimiterStyle::dollar}};
    // The address alone would give the Canvas profile, as the other instructure.com row shows, so
    // only the flag can lead to the raw method here.
    Destination mathQuill = page("https://school.instructure.com/courses/1/quizzes/2");
    mathQuill.inMathQuillField = true;
    Destination fileInChrome = page("file:///home/me/notes.html", "slack");

    // The rows pin which rule wins and how loosely each one matches. Host and path ignore
    // capitals, but application ids do not: "md.obsidian.Obsidian" is known and "Obsidian" is not.
    // A site's domain has to start at a label, so "notdiscord.com" gets the default, while
    // "moodle" may stand inside one, as in "elearn-moodle2".
    const struct
    {
        const char *label;
        Destination destination;
        InsertionProfile expected;
    } cases[] = {
        {"blocked through its lower-cased id, setting ignored",
         app("com.pearson.LockDownBrowser"),
         {"Locked down", InsertionMethod::blocked(pearsonReason)}},
        {"setting wins over the app's own rule",
         app("org.gnome.Notes"),
         {"Your setting for this app", raw}},
        {"readable setting", app("code"), {"Your setting for this app", readable}},
        {"setting under other capitals does not apply", app("org.gnome.Geary"), {"Mail", readable}},
        {"unknown app", app("org.kde.kate"), {"Default", brackets}},
        {"math answer box before the site", mathQuill, {"Math answer box", raw}},
        {"Google Docs document",
         page("https://docs.google.com/document/d/1/edit"),
         {"Google Docs", InsertionMethod::googleDocsEquation()}},
        {"Google Sheets is no Docs page",
         page("https://docs.google.com/spreadsheets/d/1"),
         {"Default", brackets}},
        {"capitals in host and path",
         page("HTTPS://DOCS.Google.COM/Document/d/1"),
         {"Google Docs", InsertionMethod::googleDocsEquation()}},
        {"Canvas subdomain",
         page("https://umich.instructure.com/courses"),
         {"Canvas", paste("\\(", "\\)", "$$", "$$")}},
        {"canvas. prefix on any domain",
         page("https://canvas.example.edu/"),
         {"Canvas", paste("\\(", "\\)", "$$", "$$")}},
        {"Gradescope",
         page("https://www.gradescope.com/courses/1"),
         {"Gradescope", paste("$$", "$$", "$$$", "$$$")}},
        {"Piazza", page("https://piazza.com/class/x"), {"Piazza", paste("$$", "$$", "$$", "$$")}},
        {"Ed Discussion", page("https://edstem.org/us/courses/1"), {"Ed Discussion", dollars}},
        {"moodle inside a label",
         page("https://elearn-moodle2.uni.example/mod/quiz"),
         {"Moodle", brackets}},
        {"blackboard",
         page("https://learn.blackboard.example.com/"),
         {"Blackboard", paste("$$", "$$", "$$", "$$")}},
        {"Brightspace by d2l", page("https://school.d2l.example/"), {"Brightspace", brackets}},
        {"Brightspace domain", page("https://x.brightspace.com/"), {"Brightspace", brackets}},
        {"DeltaMath", page("https://www.deltamath.com/app"), {"DeltaMath", raw}},
        {"Desmos", page("https://www.desmos.com/calculator"), {"Desmos", raw}},
        {"Khan Academy", page("https://www.khanacademy.org/math"), {"Khan Academy", raw}},
        {"Overleaf",
         page("https://www.overleaf.com/project/1"),
         {"Overleaf", paste("$", "$", "\\[", "\\]")}},
        {"Gmail", page("https://mail.google.com/mail/u/0/"), {"Gmail", readable}},
        {"Outlook for work", page("https://outlook.office.com/mail/"), {"Outlook", readable}},
        {"Notion pages", page("https://team.notion.site/page"), {"Notion", readable}},
        {"a look-alike host is no site", page("https://notdiscord.com/"), {"Default", brackets}},
        {"a file address falls through to the app", fileInChrome, {"Slack", readable}},
        {"our own application", app("com.brightfen.parlo"), {"Parlo", readable}},
        {"Telegram", app("telegramdesktop"), {"Telegram", readable}},
        {"Thunderbird Flatpak", app("org.mozilla.Thunderbird"), {"Mail", readable}},
        {"Obsidian", app("md.obsidian.Obsidian"), {"Obsidian", paste("$", "$", "$$", "$$")}},
        {"ids compare exactly", app("Obsidian"), {"Default", brackets}},
    };
    for (const auto &c : cases) {
        const InsertionProfile profile = DestinationProfiles::profile(c.destination, settings);
        // The name shows which rule matched where the method can't: Moodle, Brightspace and the
        // default all expect brackets here.
        EXPECT_EQ(profile.name, c.expected.name) << c.label;
        EXPECT_EQ(profile.method, c.expected.method)
            << c.label << ": " << describe(profile.method).toStdString();
    }
}

TEST(DestinationProfiles, DefaultFollowsTheGlobalStyle)
{
    TesselSettings settings;
    // An empty destination, with neither id nor address, must still get a profile rather than
    // fail.
    EXPECT_EQ(DestinationProfiles::profile({}, settings), (InsertionProfile {"Default", dollars}));
    settings.delimiterStyle = DelimiterStyle::readable;
    EXPECT_EQ(DestinationProfiles::profile(app("org.kde.kate"), settings),
              (InsertionProfile {"Default", readable}));
}

TEST(DestinationProfiles, BlockReasonNamesTheExamBrowser)
{
    // The ids carry capitals on purpose: the block ignores case, unlike the per-application
    // settings, so a differently written id does not escape it.
    EXPECT_EQ(DestinationProfiles::blockReason(QStringLiteral("com.pearson.LockDownBrowser")),
              pearsonReason);
    EXPECT_EQ(DestinationProfiles::blockReason(QStringLiteral("com.Respondus.LockDownBrowser")),
              QStringLiteral("Parlo is off inside Respondus LockDown Browser, so it can't help "
                             "during a locked down exam."));
    // An application that is not blocked and a missing id both give no reason at all, not an empty
    // text.
    EXPECT_EQ(DestinationProfiles::blockReason(QStringLiteral("firefox")), std::nullopt);
    EXPECT_EQ(DestinationProfiles::blockReason(std::nullopt), std::nullopt);
}

TEST(DestinationProfiles, PersonalDestinations)
{
    // Either the profile name or the application id is enough: "Default" with a mail application's
    // id is personal. Names match with their capitals, so "Notes" counts and "notes" does not.
    const struct
    {
        std::optional<QString> name;
        std::optional<QString> app;
        bool expected;
    } cases[] = {
        {std::nullopt, QStringLiteral("com.slack.Slack"), true},
        {QStringLiteral("Default"), QStringLiteral("org.gnome.Geary"), true},
        {QStringLiteral("Notes"), std::nullopt, true},
        {QStringLiteral("Google Keep"), std::nullopt, true},
        {QStringLiteral("Word"), std::nullopt, false},
        {QStringLiteral("notes"), std::nullopt, false},
        {std::nullopt, QStringLiteral("firefox"), false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DestinationProfiles::isPersonal(c.name, c.app), c.expected)
            << c.name.value_or("none").toStdString() << " / "
            << c.app.value_or("none").toStdString();
}

TEST(DestinationProfiles, VersionsCompareNumberByNumber)
{
    // Parts compare as numbers, so 16.99 is below 16.110. Missing parts count as 0, which makes
    // 16.110 equal to 16.110.0, and empty parts are skipped: "16..110" reads as 16.110, not
    // 16.0.110. A part that does not parse counts as 0 too, so "16.x" reaches 16.0 but not 16.1,
    // and a number too long for 64 bits does not even reach 1.
    const struct
    {
        const char *a;
        const char *b;
        bool expected;
    } cases[] = {
        {"16.110", "16.110", true},  {"16.110.1", "16.110", true},
        {"17.0", "16.110", true},    {"16.99", "16.110", false},
        {"16.9", "16.110", false},   {"16.110", "16.110.0", true},
        {"16..110", "16.110", true}, {"16.x", "16.1", false},
        {"16.x", "16.0", true},      {"+2.1", "2.1", true},
        {"-1", "0", false},          {"", "0.0", true},
        {"1.2 ", "1.2", false},      {"99999999999999999999", "1", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DestinationProfiles::versionAtLeast(c.a, c.b), c.expected)
            << c.a << " vs " << c.b;
}

TEST(DestinationProfiles, TablesHoldTheirRows)
{
    // The sizes are fixed here, so adding or dropping a row in either table means changing these
    // numbers as well.
    EXPECT_EQ(DestinationProfiles::blockedApps().size(), 3);
    EXPECT_EQ(DestinationProfiles::readableSites().size(), 11);
    for (auto it = DestinationProfiles::readableSites().cbegin();
         it != DestinationProfiles::readableSites().cend(); ++it) {
        // QUrl gives the host in lower case, so a key with a capital would not equal it.
        EXPECT_EQ(it.key(), it.key().toLower());
        // Looks up each key as a bare host. This also fails when another site rule takes that host
        // first, since the name or the method would then differ.
        EXPECT_EQ(DestinationProfiles::website(QUrl("https://" + it.key() + "/x")),
                  (InsertionProfile {it.value(), readable}))
            << it.key().toStdString();
    }
}

} // namespace
