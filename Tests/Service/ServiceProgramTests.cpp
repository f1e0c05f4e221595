// The program's configuration as an operator gives it: an option or key given twice or in two
// places, the code key it names, against the database's codes, a configuration file it cannot
// use, and the keys it reads on its standard input.

#include "ServiceConfig.h"
#include "ServiceSecrets.h"
#include "ServiceTesting.h"
#include "StdinKeyReader.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ServiceTesting;

namespace {

// The program run with `arguments` until it ends (30 s at most): its exit code and what it said.
std::pair<int, QString> runProgram(const QStringList &arguments)
{
    // A program still running after 30 s gives -1, which no expected exit code equals, and is
    // killed when `program` is destroyed. Only standard error is returned, because the messages
    // the tests look for are written there.
    QProcess program;
    program.start(serviceExecutable(), arguments);
    if (!program.waitForFinished(30000))
        return {-1, QStringLiteral("did not end")};
    return {program.exitCode(), QString::fromLocal8Bit(program.readAllStandardError())};
}

} // namespace

// Each case is one conflicting command line that must end the program with exit code 2 and a
// message naming the conflict. Port 0 is given throughout, so that no case depends on a certain
// port being free.
TEST(ServiceProgram,
     AKeyGivenTwiceOrInTwoPlacesAndANamedCodeKeyThatCannotBeReadAreConfigurationErrors)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("service.ini"));
    {
        // The block closes the file, which writes its buffered content out before any program
        // reads it.
        QFile ini(file);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("idle-timeout = 9\nidle-timeout = 20\n");
    }
    const QString single = folder.filePath(QStringLiteral("single.ini"));
    {
        QFile ini(single);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // Each key stands here once, so the file is valid by itself and an error can come only
        // from its meeting the command line.
        ini.write("idle-timeout = 9\nverbose = true\n");
    }
    struct Case
    {
        QStringList arguments;
        // A part of the message, not the whole of it, so the text around it may change without
        // breaking the case.
        const char *says;
    };
    const QString data = folder.filePath(QStringLiteral("data"));
    // Equal values do not excuse a repeat: "--port 0 --port 0" is refused too. The two --verbose
    // options stand apart, so a check of neighbours alone would miss them. The last case names a
    // folder as the key file, which exists but cannot be read as one.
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
        // A configuration that was wrongly accepted would leave the service running, so this wait
        // fails instead of the exit code check.
        ASSERT_TRUE(program.waitForFinished(30000));
        const QString said = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_EQ(program.exitCode(), 2) << said.toStdString();
        EXPECT_TRUE(said.contains(QLatin1String(c.says))) << said.toStdString();
    }
}

// The steps share one data folder and depend on their order: the first start creates database and
// key, two starts with wrong keys are refused, and then the original key must still work.
TEST(ServiceProgram, ANamedCodeKeyMissingOrOtherThanTheDatabasesIsAConfigurationError)
{
    QTemporaryDir folder;
    const QString data = folder.filePath(QStringLiteral("data"));
    // Not even the folder "keys" exists, so the last step also shows that the path to a new key
    // gets made.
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
    // A refusal must leave no key behind. A file made here would also spoil the last step, which
    // expects the service to make it.
    EXPECT_FALSE(QFileInfo::exists(missing));
    // One that is there, of another key, is refused the same way.
    const QString other = folder.filePath(QStringLiteral("other-key"));
    // Nothing is at this path yet, so the call makes a new key there; the variant holds bytes on
    // success. The refusal below must then be for the wrong key, not for a missing file.
    ASSERT_TRUE(std::holds_alternative<QByteArray>(ServiceSecrets::loadCodeKey(other)));
    const auto [otherCode, otherSaid]
        = runProgram(common + QStringList {QStringLiteral("--code-key-file"), other});
    EXPECT_EQ(otherCode, 2) << otherSaid.toStdString();
    EXPECT_TRUE(otherSaid.contains(QLatin1String("another code key"))) << otherSaid.toStdString();
    // The data folder's own key still serves; a named key for a new database is made.
    ServiceProcess again(data);
    // This start names no key file, so it fails if either refused start changed the database or
    // the key beside it.
    ASSERT_TRUE(again.started()) << again.output().toStdString();
    EXPECT_EQ(again.terminate(), 0);
    // The same path that was refused above is accepted here, because a new database has no codes
    // hashed under another key.
    ServiceProcess fresh(folder.filePath(QStringLiteral("fresh")),
                         {QStringLiteral("--code-key-file"), missing});
    ASSERT_TRUE(fresh.started()) << fresh.output().toStdString();
    EXPECT_TRUE(QFileInfo::exists(missing));
    EXPECT_EQ(fresh.terminate(), 0);
}

// A pipe stands in for standard input, and descriptor 2 points to a file while the reader runs, so
// that the test can search everything logged for traces of the refused keys.
TEST(StdinKeyReader, AKeyThatIsNotPrintableAsciiIsRefusedAndNotLogged)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    QTemporaryDir logs;
    const QByteArray logPath = QFile::encodeName(logs.filePath(QStringLiteral("stderr")));
    const int log = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The copy keeps the real standard error, so that it can be put back before the results are
    // checked.
    const int savedStderr = ::dup(2);
    ::dup2(log, 2);
    std::vector<QString> keys;
    {
        // The callback writes to `keys` by reference, so `keys` is declared outside the block and
        // outlives the reader. The reader in turn is gone before the pipe is closed.
        StdinKeyReader reader([&keys](const QString &key) { keys.push_back(key); }, pipeFds[0]);
        // Three lines to refuse come first: a carriage return inside the key, control characters,
        // and a key one byte over the maximum. A valid key and a line without a key follow.
        const QByteArray lines = "gemini-key AIzaSy-bare\rcr\n"
                                 "gemini-key AIzaSy-control\x01\x1b[2J\n"
                                 "gemini-key "
            + QByteArray(StdinKeyReader::maximumKeyBytes + 1, 'A')
            + "\n"
              "gemini-key AIzaSy-good-key\n"
              "gemini-key\n";
        ASSERT_EQ(::write(pipeFds[1], lines.constData(), size_t(lines.size())), lines.size());
        // The pipe keeps the order of the lines, so once the last two have arrived as keys, the
        // three refused ones before them have been dealt with.
        waitUntil([&] { return keys.size() >= 2; }, 5000);
    }
    ::dup2(savedStderr, 2);
    ::close(savedStderr);
    ::close(log);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // The good key and the empty one (no key) only.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], QStringLiteral("AIzaSy-good-key"));
    EXPECT_TRUE(keys[1].isEmpty());
    QFile written(QString::fromLocal8Bit(logPath));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray logged = written.readAll();
    // One refusal for each bad line, so none is dropped silently.
    EXPECT_EQ(logged.count("was refused"), 3) << logged.toStdString();
    // Each part comes from one of the refused keys, the last from the overlong one.
    for (const char *part : {"bare", "control", "AAAA"})
        EXPECT_FALSE(logged.contains(part)) << logged.toStdString();
}

// The cases run through ServiceConfig::parse() in this process, which is quick; only the FIFO case
// then starts the real program, to check its exit code and the end of its output.
TEST(ServiceConfigFile, AnUnusableFileOrSettingStopsTheServiceWithASentenceThatNamesIt)
{
    // Builds a function that writes `content` to the path it is given. The content is captured by
    // value, since the function runs long after the argument is gone.
    const auto text = [](const QByteArray &content) {
        return [content](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        };
    };
    std::vector<UnreadableFile> cases = unreadableFiles();
    cases.insert(cases.end(),
                 {
                     {"verbose = maybe", text("verbose = maybe\n"), "say true or false"},
                     {"an unknown key", text("colour = blue\n"), "unknown key \"colour\""},
                     {"a line without a value", text("openai-url\n"), "is not \"key = value\""},
                 });
    for (const UnreadableFile &c : cases) {
        // A new folder for each case, so that what one case put at the path cannot affect the
        // next.
        QTemporaryDir data;
        const QString path = data.filePath(QString::fromLatin1(ServiceConfig::configFileName));
        ASSERT_TRUE(c.make(path)) << c.name;
        // The file is not named with --config: it is found by its fixed name in the data folder.
        const auto parsed = ServiceConfig::parse({QStringLiteral("--data"), data.path()});
        // Null when parse() returned a configuration, which means that the bad file was accepted.
        const QString *error = std::get_if<QString>(&parsed);
        ASSERT_TRUE(error) << c.name;
        EXPECT_TRUE(error->contains(path)) << c.name << ": " << error->toStdString();
        EXPECT_TRUE(error->contains(QLatin1String(c.says)))
            << c.name << ": " << error->toStdString();
    }

    // The program: a FIFO there ends it with that sentence and a non-zero exit, never a hang.
    QTemporaryDir data;
    const QString path = data.filePath(QString::fromLatin1(ServiceConfig::configFileName));
    // Opening a FIFO to read normally blocks until a writer comes, and none does here, so the kind
    // of file has to be checked before a plain open.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QProcess service;
    service.start(serviceExecutable(), {QStringLiteral("--data"), data.path()});
    ASSERT_TRUE(service.waitForFinished(30000));
    EXPECT_EQ(service.exitCode(), 2);
    const QByteArray errors = service.readAllStandardError();
    // Only the end is compared, so other lines may come before it; trimming drops the final line
    // break.
    EXPECT_TRUE(errors.trimmed().endsWith(("parlo-service: the configuration file " + path
                                           + " is not a regular file (a pipe, "
                                             "socket or device)")
                                              .toUtf8()))
        << errors.toStdString();
}
