// The one reader of small files the core, the application and the service share: what it refuses
// and why, judged on real files, pipes, folders, links and the kernel's own files.

#include "Shared/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using SafeFile::Holder;

// Each test puts something at a path, has SafeFile::read read it under a set of rules, and checks
// either the whole content or the refusal with its wording. The rules are, in order, the largest
// size taken, whether a link is followed, and what is asked of the file's owner and mode. One
// table covers the cases a test can create for itself; the later tests need a file of another user
// or files the kernel provides. Refusals must come without data, so a caller cannot mistake part
// of a file for the whole.
bool writeFile(const QString &path, const QByteArray &data, mode_t mode)
{
    // The mode is set by chmod because the one given at creation is narrowed by the umask. Bytes
    // still buffered reach the disk when the QFile is destroyed on return, before any test reads
    // the path.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size()
        && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// make receives a path where nothing exists yet and returns false if it could not set up its case,
// which stops the test instead of judging the wrong thing.
struct Case
{
    const char *name;
    std::function<bool(const QString &path)> make;
    SafeFile::Rules rules;
    const char *says; // empty: read whole
};

TEST(SafeFile, ReadsOrRefusesEachFileByTheRulesItIsGiven)
{
    const QByteArray text = "owner-secret\n";
    // The mode is captured by value because the inner function outlives this call; the text can be
    // a reference, as it lives until the test ends.
    const auto file = [&](mode_t mode) {
        return [&text, mode](const QString &path) { return writeFile(path, text, mode); };
    };
    const auto linkToFile = [&](const QString &path) {
        return writeFile(path + QStringLiteral(".target"), text, 0600)
            && QFile::link(path + QStringLiteral(".target"), path);
    };
    // The text is 13 bytes long, so a bound of 13 reads it whole and a bound of 12 refuses it; the
    // bound itself is still allowed.
    const std::vector<Case> cases = {
        {"a private file as a secret", file(0600), {4096, false, Holder::userAlone}, ""},
        {"a file others may read as a secret",
         file(0640),
         {4096, false, Holder::userAlone},
         "must be readable by no one else"},
        {"a file others may read, naming a secret",
         file(0644),
         {4096, false, Holder::userWritesAlone},
         ""},
        {"a file others may write, naming a secret",
         file(0620),
         {4096, false, Holder::userWritesAlone},
         "must be writable by no one else"},
        {"a file anyone may write, of anyone", file(0666), {4096, false, Holder::anyone}, ""},
        {"a file of exactly the bound",
         file(0600),
         {qint64(text.size()), false, Holder::userAlone},
         ""},
        {"a file one byte over the bound",
         file(0600),
         {qint64(text.size()) - 1, false, Holder::userAlone},
         "is larger than 12 bytes"},
        {"a link where links are refused",
         linkToFile,
         {4096, false, Holder::user},
         "is a symbolic link"},
        {"a link the user named", linkToFile, {4096, true, Holder::user}, ""},
        {"a link to a device",
         [](const QString &path) { return QFile::link("/dev/zero", path); },
         {4096, true, Holder::anyone},
         "is not a regular file"},
        {"a FIFO, which would hold a plain reader",
         [](const QString &path) {
             // Opening a FIFO for reading normally waits for a writer, and none ever comes here: a
             // reader that opened it plainly would hang the test instead of failing it.
             return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
         },
         {4096, false, Holder::anyone},
         "is not a regular file"},
        {"a folder",
         [](const QString &path) { return QDir().mkpath(path); },
         {4096, false, Holder::anyone},
         "is a folder"},
        {"nothing",
         [](const QString &) { return true; },
         {4096, false, Holder::anyone},
         "does not exist"},
    };
    for (const Case &c : cases) {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("file"));
        ASSERT_TRUE(c.make(path)) << c.name;
        const SafeFile::Read read = SafeFile::read(path, QStringLiteral("the test file"), c.rules);
        if (*c.says == '\0') {
            EXPECT_TRUE(read.ok()) << c.name << ": " << read.error.toStdString();
            EXPECT_EQ(read.data, text) << c.name;
            continue;
        }
        EXPECT_FALSE(read.ok()) << c.name;
        EXPECT_TRUE(read.data.isEmpty()) << c.name;
        EXPECT_TRUE(read.error.startsWith(QStringLiteral("the test file ") + path))
            << c.name << ": " << read.error.toStdString();
        EXPECT_TRUE(read.error.contains(QLatin1String(c.says)))
            << c.name << ": " << read.error.toStdString();
        // missing is set for the absent file alone, so a caller can tell "not there" from "there
        // but refused".
        EXPECT_EQ(read.missing, std::string(c.says) == "does not exist") << c.name;
    }
}

TEST(SafeFile, AFileOfAnotherUserIsReadOnlyWhereAnyOwnerWillDo)
{
    // As root, a file given to nobody; otherwise one of root's.
    QTemporaryDir folder;
    QString path = QStringLiteral("/etc/passwd");
    // Only root may give a file away, and for root /etc/passwd would be its own file, so each kind
    // of user needs a different example.
    if (::geteuid() == 0) {
        path = folder.filePath(QStringLiteral("theirs"));
        ASSERT_TRUE(writeFile(path, "theirs", 0644));
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }
    // The file is readable by all, which userAlone would refuse as well. Expecting the owner as
    // the reason in all three cases fixes the order: ownership is reported ahead of the mode.
    for (const Holder holder : {Holder::user, Holder::userWritesAlone, Holder::userAlone}) {
        const SafeFile::Read read
            = SafeFile::read(path, QStringLiteral("the file"), {1 << 20, false, holder});
        EXPECT_TRUE(read.error.endsWith(QStringLiteral("belongs to another user")))
            << read.error.toStdString();
    }
    EXPECT_TRUE(
        SafeFile::read(path, QStringLiteral("the file"), {1 << 20, false, Holder::anyone}).ok());
}

TEST(SafeFile, AFailedReadIsARefusalNeverAShorterFile)
{
    // A regular file of this user, readable by no one else, whose first page is not mapped: the
    // kernel answers the read with an error.
    const SafeFile::Read read
        = SafeFile::read(QStringLiteral("/proc/self/mem"), QStringLiteral("the memory file"),
                         {4096, true, Holder::userAlone});
    // Taking the failed read for the end of the file would give an empty file and a success, which
    // a caller could not tell from a file that really is empty.
    EXPECT_FALSE(read.ok());
    EXPECT_TRUE(read.data.isEmpty());
    EXPECT_TRUE(read.error.contains(QStringLiteral("cannot be read"))) << read.error.toStdString();
}

TEST(SafeFile, AFileLongerThanItsMeasuredSizeIsReadToItsEndWithinTheBound)
{
    // The kernel's files measure 0 bytes and hold more.
    const QString path = QStringLiteral("/proc/self/status");
    const SafeFile::Read whole
        = SafeFile::read(path, QStringLiteral("the status"), {1 << 20, false, Holder::anyone});
    ASSERT_TRUE(whole.ok()) << whole.error.toStdString();
    EXPECT_TRUE(whole.data.startsWith("Name:"));
    // The closing newline shows that the last line came complete and that reading did not stop
    // after some first block.
    EXPECT_TRUE(whole.data.endsWith('\n'));

    // With a measured size of 0 the file passes any check made beforehand, so the bound has to
    // hold against the bytes actually read.
    const SafeFile::Read bounded
        = SafeFile::read(path, QStringLiteral("the status"), {100, false, Holder::anyone});
    EXPECT_TRUE(bounded.error.endsWith(QStringLiteral("is larger than 100 bytes")))
        << bounded.error.toStdString();
}

} // namespace
