#include "Shell/CommandLineMode.h"

#include <gtest/gtest.h>

namespace {

using Kind = CommandLineMode::Kind;

struct Case
{
    const char *name;
    QStringList arguments; // after the program path
    Kind kind;
    QString folder;
};

const QString cwd = QStringLiteral("/home/ada/work");

class EntryCommandLine : public ::testing::TestWithParam<Case>
{ };

TEST_P(EntryCommandLine, ChoosesTheModeByPrecedence)
{
    const Case &c = GetParam();
    const QStringList arguments = QStringList {QStringLiteral("/usr/bin/parlo")} + c.arguments;
    const CommandLineMode mode = CommandLineMode::from(arguments, cwd);
    EXPECT_EQ(mode.kind, c.kind) << c.name;
    EXPECT_EQ(mode.snapshotFolder, c.folder) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryCommandLine,
    ::testing::Values(
        Case {"nothing", {}, Kind::application, {}},
        Case {"onboarding flag only", {"--show-onboarding"}, Kind::application, {}},
        Case {"unknown arguments", {"--verbose", "-x", "x"}, Kind::application, {}},
        Case {"help", {"--help"}, Kind::help, {}},
        Case {"short help among others", {"--login-item", "-h"}, Kind::help, {}},
        Case {"help wins over version", {"--version", "--help"}, Kind::help, {}},
        Case {"version", {"--version"}, Kind::version, {}},
        Case {"help in another letter case", {"--HELP", "-H", "--Version"}, Kind::application, {}},
        Case {"help joined to a value", {"--help=all", "--version=1"}, Kind::application, {}},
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
        Case {"a trailing snapshot is ignored", {"--snapshot"}, Kind::application, {}},
        Case {"value joined by an equals sign", {"--snapshot=out"}, Kind::application, {}},
        Case {"other letter case", {"--Self-Test", "--SNAPSHOT", "x"}, Kind::application, {}},
        Case {"self test among others", {"--login-item", "--self-test"}, Kind::selfTest, {}},
        Case {"snapshot wins over onboarding",
              {"--show-onboarding", "--snapshot", "out"},
              Kind::snapshot,
              "/home/ada/work/out"}),
    [](const auto &info) {
        QString name = QString::fromLatin1(info.param.name);
        name.replace(u' ', u'_');
        return name.toStdString();
    });

} // namespace
