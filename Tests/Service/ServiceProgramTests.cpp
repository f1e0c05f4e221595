// The program's configuration as an operator gives it: an option or key given twice or in two
// places, and the code key it names, against the database's codes.

#include "ServiceSecrets.h"
#include "ServiceTesting.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ServiceTesting;

namespace {

// The program run with `arguments` until it ends (30 s at most): its exit code and what it said.
std::pair<int, QString> runProgram(const QStringList &arguments)
{
    QProcess program;
    program.start(serviceExecutable(), arguments);
    if (!program.waitForFinished(30000))
        return {-1, QStringLiteral("did not end")};
    return {program.exitCode(), QString::fromLocal8Bit(program.readAllStandardError())};
}

} // namespace

TEST(ServiceProgram,
     AKeyGivenTwiceOrInTwoPlacesAndANamedCodeKeyThatCannotBeReadAreConfigurationErrors)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("service.ini"));
    {
        QFile ini(file);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("idle-timeout = 9\nidle-timeout = 20\n");
    }
    const QString single = folder.filePath(QStringLiteral("single.ini"));
    {
        QFile ini(single);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("idle-timeout = 9\nverbose = true\n");
    }
    struct Case
    {
        QStringList arguments;
        const char *says;
    };
    const QString data = folder.filePath(QStringLiteral("data"));
    for (const Case &c :
         {Case {{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--port"),
                 QStringLiteral("0")},
                "--port is given twice"},
          Case {{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--config"), file},
                "\"idle-timeout\" is given twice in the configuration file"},
          Case {{QStringLiteral("--verbose"), QStringLiteral("--port"), QStringLiteral("0"),
                 QStringLiteral("--verbose")},
                "--verbose is given twice"},
          Case {{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--config"), single,
                 QStringLiteral("--idle-timeout"), QStringLiteral("20")},
                "--idle-timeout is given on the command line and again in the configuration file"},
          Case {{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--config"), single,
                 QStringLiteral("--verbose")},
                "--verbose is given on the command line and again in the configuration file"},
          Case {{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--code-key-file"),
                 folder.path()},
                "the code key"}}) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        QProcess program;
        program.start(serviceExecutable(),
                      c.arguments + QStringList {QStringLiteral("--data"), data});
        ASSERT_TRUE(program.waitForFinished(30000));
        const QString said = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_EQ(program.exitCode(), 2) << said.toStdString();
        EXPECT_TRUE(said.contains(QLatin1String(c.says))) << said.toStdString();
    }
}

TEST(ServiceProgram, ANamedCodeKeyMissingOrOtherThanTheDatabasesIsAConfigurationError)
{
    QTemporaryDir folder;
    const QString data = folder.filePath(QStringLiteral("data"));
    const QString missing = folder.filePath(QStringLiteral("keys/code-key"));
    const QStringList common {QStringLiteral("--port"), QStringLiteral("0"),
                              QStringLiteral("--data"), data};
    {
        // A first start hashes codes under the key it made in the data folder.
        ServiceProcess first(data);
        ASSERT_TRUE(first.started()) << first.output().toStdString();
        EXPECT_EQ(first.terminate(), 0);
    }
    // A key file named that is not there is not made beside codes of another key.
    const auto [missingCode, missingSaid]
        = runProgram(common + QStringList {QStringLiteral("--code-key-file"), missing});
    EXPECT_EQ(missingCode, 2) << missingSaid.toStdString();
    EXPECT_TRUE(missingSaid.contains(missing + QStringLiteral(" is missing")))
        << missingSaid.toStdString();
    EXPECT_FALSE(QFileInfo::exists(missing));
    // One that is there, of another key, is refused the same way.
    const QString other = folder.filePath(QStringLiteral("other-key"));
    ASSERT_TRUE(std::holds_alternative<QByteArray>(ServiceSecrets::loadCodeKey(other)));
    const auto [otherCode, otherSaid]
        = runProgram(common + QStringList {QStringLiteral("--code-key-file"), other});
    EXPECT_EQ(otherCode, 2) << otherSaid.toStdString();
    EXPECT_TRUE(otherSaid.contains(QLatin1String("another code key"))) << otherSaid.toStdString();
    // The data folder's own key still serves; a named key for a new database is made.
    ServiceProcess again(data);
    ASSERT_TRUE(again.started()) << again.output().toStdString();
    EXPECT_EQ(again.terminate(), 0);
    ServiceProcess fresh(folder.filePath(QStringLiteral("fresh")),
                         {QStringLiteral("--code-key-file"), missing});
    ASSERT_TRUE(fresh.started()) << fresh.output().toStdString();
    EXPECT_TRUE(QFileInfo::exists(missing));
    EXPECT_EQ(fresh.terminate(), 0);
}
