/*
 * Checks how an argument list becomes one launch mode, together with the snapshot folder or the
 * offending argument where there is one. A table of cases runs through a parameterised test, which
 * calls CommandLineMode::from with a fixed working folder and compares the three results. Two
 * plain tests then cover the usage error text and the separate choice made when a later launch
 * hands its arguments to the running application.
 */
#include "Shell/CommandLineMode.h"

#include <gtest/gtest.h>

namespace {

using Kind = CommandLineMode::Kind;

// One command line and the mode expected from it. The name ends up in the test's own name, so it
// must be unique and hold only letters, digits and spaces.
struct Case
{
    const char *name;
    QStringList arguments; // after the program path
    Kind kind;
    QString folder;
    // Cases that are not usage errors leave this out, and the test then checks that no argument is
    // reported.
    QString unknown = {}; // the argument a usage error names
};

// Passed in instead of being read from the process, so the expected folders do not depend on where
// the tests run: "shots" becomes "/home/ada/work/shots", while "/tmp/out" stays as it is.
const QString cwd = QStringLiteral("/home/ada/work");

class EntryCommandLine : public ::testing::TestWithParam<Case>
{ };

TEST_P(EntryCommandLine, ChoosesTheModeByPrecedence)
{
    const Case &c = GetParam();
    // The mode is read from a full argument list, so a program path goes in front; it must not be
    // reported as an unknown argument.
    const QStringList arguments = QStringList {QStringLiteral("/usr/bin/parlo")} + c.arguments;
    const CommandLineMode mode = CommandLineMode::from(arguments, cwd);
    EXPECT_EQ(mode.kind, c.kind) << c.name;
    EXPECT_EQ(mode.snapshotFolder, c.folder) << c.name;
    EXPECT_EQ(mode.unknownArgument, c.unknown) << c.name;
}

// A snapshot with a folder beats self test, which beats help, which beats version. The word after
// --snapshot is taken as the folder whatever it looks like, so "--snapshot --self-test" is a
// snapshot into "/home/ada/work/--self-test", while "--self-test --snapshot" has no folder to take
// and runs the self test. Options match by exact spelling and letter case, and of several unknown
// arguments the first is named.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryCommandLine,
    ::testing::Values(
        Case {"nothing", {}, Kind::application, {}},
        Case {"onboarding flag only", {"--show-onboarding"}, Kind::application, {}},
        Case {"developer sections", {"--developer"}, Kind::application, {}},
        Case {"unknown arguments", {"--verbose", "-x", "x"}, Kind::usageError, {}, "--verbose"},
        Case {"application options and a sign in address",
              {"--login-item", "--show-onboarding", "parlo://auth?result=1"},
              Kind::application,
              {}},
        Case {"an unknown option after the known ones",
              {"--login-item", "--bogus"},
              Kind::usageError,
              {},
              "--bogus"},
        Case {"a short option", {"-v"}, Kind::usageError, {}, "-v"},
        Case {"a file name", {"foo.txt"}, Kind::usageError, {}, "foo.txt"},
        Case {"an empty argument", {""}, Kind::usageError, {}, ""},
        Case {"help", {"--help"}, Kind::help, {}},
        Case {"short help among others", {"--login-item", "-h"}, Kind::help, {}},
        Case {"help wins over version", {"--version", "--help"}, Kind::help, {}},
        Case {"version", {"--version"}, Kind::version, {}},
        Case {"help in another letter case",
              {"--HELP", "-H", "--Version"},
              Kind::usageError,
              {},
              "--HELP"},
        Case {"help joined to a value",
              {"--help=all", "--version=1"},
              Kind::usageError,
              {},
              "--help=all"},
        Case {"version joined to a value", {"--version=2"}, Kind::usageError, {}, "--version=2"},
        Case {"self test wins over help", {"--help", "--self-test"}, Kind::selfTest, {}},
        Case {"a snapshot folder named like the help option",
              {"--snapshot", "--help"},
              Kind::snapshot,
              "/home/ada/work/--help"},
        Case {"snapshot relative then self test",
              {"--snapshot", "shots", "--self-test"},
              Kind::snapshot,
              "/home/ada/work/shots"},
        Case {"snapshot absolute", {"--snapshot", "/tmp/out"}, Kind::snapshot, "/tmp/out"},
        Case {"self test then snapshot last", {"--self-test", "--snapshot"}, Kind::selfTest, {}},
        Case {"snapshot folder named like an option",
              {"--snapshot", "--self-test"},
              Kind::snapshot,
              "/home/ada/work/--self-test"},
        Case {"only the first snapshot counts",
              {"--snapshot", "a", "--snapshot", "b"},
              Kind::snapshot,
              "/home/ada/work/a"},
        Case {"a trailing snapshot has no folder",
              {"--snapshot"},
              Kind::usageError,
              {},
              "--snapshot"},
        Case {"value joined by an equals sign",
              {"--snapshot=out"},
              Kind::usageError,
              {},
              "--snapshot=out"},
        Case {"other letter case",
              {"--Self-Test", "--SNAPSHOT", "x"},
              Kind::usageError,
              {},
              "--Self-Test"},
        Case {"self test among others", {"--login-item", "--self-test"}, Kind::selfTest, {}},
        Case {"snapshot wins over onboarding",
              {"--show-onboarding", "--snapshot", "out"},
              Kind::snapshot,
              "/home/ada/work/out"}),
    [](const auto &info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "short
        // help among others" becomes "short_help_among_others".
        QString name = QString::fromLatin1(info.param.name);
        name.replace(u' ', u'_');
        return name.toStdString();
    });

TEST(EntryUsageError, NamesTheArgumentThenGivesTheUsage)
{
    const QString text
        = CommandLineMode::usageError(QStringLiteral("/usr/bin/parlo"), QStringLiteral("--bogus"));
    // The message opens with the last part of the program path, not the whole path, and puts the
    // argument in curly quotes.
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("parlo: unrecognised argument \u201c--bogus\u201d\n")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(CommandLineMode::usage(QStringLiteral("/usr/bin/parlo"))));
    // --snapshot is a known option, so naming it as the bad argument means its folder was missing
    // and gives a message of its own.
    EXPECT_TRUE(CommandLineMode::usageError(QStringLiteral("parlo"), QStringLiteral("--snapshot"))
                    .startsWith(QStringLiteral("parlo: --snapshot needs a folder\n")));
}

} // namespace

// A sign-in address beats the onboarding flag, and the flag beats plain reopening, wherever they
// stand in the list. The address scheme is matched in either letter case, unlike the options
// above.
TEST(EntryCommandLineLaterLaunch, TheRunningApplicationOpensWhatTheLaterLaunchAskedFor)
{
    using Later = CommandLineMode::LaterLaunch;
    const struct
    {
        // Without the program path, unlike the list given to from().
        QStringList arguments;
        Later expected;
    } cases[] = {
        {{}, Later::reopen},
        {{QStringLiteral("--login-item")}, Later::reopen},
        {{QStringLiteral("--show-onboarding")}, Later::setup},
        {{QStringLiteral("--developer"), QStringLiteral("--show-onboarding")}, Later::setup},
        {{QStringLiteral("PARLO://auth?result=1")}, Later::signInCallback},
        // The browser's callback is never taken for a request to open setup.
        {{QStringLiteral("--show-onboarding"), QStringLiteral("parlo://auth")},
         Later::signInCallback},
    };
    for (const auto &each : cases)
        EXPECT_EQ(CommandLineMode::laterLaunch(each.arguments), each.expected)
            << each.arguments.join(u' ').toStdString();
}
