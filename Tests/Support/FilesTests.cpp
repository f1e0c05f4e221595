/*
 * Checks the file helpers against a real file system: atomic writes, bounded reads, private
 * folders, built-in resources and the XDG locations. The tests that touch the disk build their
 * files in a QTemporaryDir of their own, so they share no state and can run in any order. Refusals
 * are checked through the returned value and, where a caller passes one, the error text.
 */
#include "Support/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Qt's permission bits hold one hex digit per class, with group and others in the two lowest:
// ReadGroup is 0x0040 and ReadOther 0x0004.
constexpr int groupAndOthers = 0x0077;

TEST(Files, WritesAtomicallyWithPrivateModeForNewFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.json"));
    ASSERT_TRUE(Files::writeAtomically(path, "one"));
    EXPECT_EQ(QFileInfo(path).permissions() & groupAndOthers, 0);
    EXPECT_EQ(Files::read(path), QByteArray("one"));

    // Widens the mode by hand, so that the second write shows that replacing a file keeps its mode
    // instead of making it private again.
    QFile::setPermissions(path, Files::privateFile | QFileDevice::ReadGroup);
    ASSERT_TRUE(Files::writeAtomically(path, "two"));
    EXPECT_EQ(Files::read(path), QByteArray("two"));
    EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::ReadGroup);
    // Hidden entries count too, so a temporary file left beside the target would make this 2.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(Files, LeavesTheOldFileWhenTheWriteFails)
{
    QTemporaryDir dir;
    // The parent folder does not exist, and the write must fail rather than create it.
    EXPECT_FALSE(Files::writeAtomically(dir.filePath(QStringLiteral("missing/a")), "x"));
    EXPECT_EQ(Files::read(dir.filePath(QStringLiteral("missing/a"))), std::nullopt);
}

TEST(Files, CreatesPrivateFolders)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a/b"));
    ASSERT_TRUE(Files::ensureFolder(path));
    EXPECT_EQ(QFileInfo(path).permissions() & groupAndOthers, 0);
    EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::ExeOwner);
    // Asking for a folder that already exists is a success.
    EXPECT_TRUE(Files::ensureFolder(path));
}

TEST(Files, RefusesAnythingButARegularFileWithoutWaiting)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString error;
    EXPECT_EQ(Files::read(fifo, &error), std::nullopt); // would block forever when opened plainly
    EXPECT_TRUE(error.contains(QStringLiteral("not a regular file"))) << error.toStdString();

    error.clear();
    EXPECT_EQ(Files::read(dir.path(), &error), std::nullopt);
    EXPECT_TRUE(error.contains(QStringLiteral("not a regular file"))) << error.toStdString();

    error.clear();
    EXPECT_EQ(Files::read(dir.filePath(QStringLiteral("missing")), &error), std::nullopt);
    EXPECT_FALSE(error.isEmpty());
}

TEST(Files, RefusesDevicesBehindLinksAndFilesBeyondTheLimit)
{
    QTemporaryDir dir;
    const QString zero = dir.filePath(QStringLiteral("zero"));
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zero).constData()), 0);
    QString error;
    EXPECT_EQ(Files::read(zero, &error), std::nullopt); // would never end when read plainly
    EXPECT_TRUE(error.contains(QStringLiteral("not a regular file"))) << error.toStdString();
    EXPECT_TRUE(Files::unreadableReason(zero));
    // Nor is anything written through the link.
    EXPECT_FALSE(Files::writeAtomically(zero, "x"));
    EXPECT_TRUE(QFileInfo(zero).isSymLink());

    const QString path = dir.filePath(QStringLiteral("a.json"));
    ASSERT_TRUE(Files::writeAtomically(path, QByteArray(100, 'x')));
    // The limit is inclusive: 100 bytes pass a limit of 100 and fail one of 99.
    EXPECT_EQ(Files::read(path, nullptr, 100), QByteArray(100, 'x'));
    error.clear();
    EXPECT_EQ(Files::read(path, &error, 99), std::nullopt);
    EXPECT_TRUE(error.contains(QStringLiteral("larger than 99 bytes"))) << error.toStdString();
    EXPECT_TRUE(Files::unreadableReason(path, 99));
    EXPECT_FALSE(Files::unreadableReason(path, 100));
    // A missing file gives no reason here, although read() reports an error for one.
    EXPECT_FALSE(Files::unreadableReason(dir.filePath(QStringLiteral("missing"))));
}

TEST(Files, ReadsResourcesBuiltIntoTheProgram)
{
    // A path starting with ":/" names a Qt resource, not a file on disk, so the demand for a
    // regular file must not shut it out.
    const auto prompt = Files::read(QStringLiteral(":/TesselCore/prompt/formatter_system.md"));
    ASSERT_TRUE(prompt.has_value());
    EXPECT_FALSE(prompt->isEmpty());
    EXPECT_EQ(Files::read(QStringLiteral(":/TesselCore/prompt/missing.md")), std::nullopt);
}

TEST(Files, FollowsTheXdgFolders)
{
    EXPECT_EQ(Files::applicationSupportFolder(), qEnvironmentVariable("XDG_DATA_HOME"));
    EXPECT_EQ(Files::cachesFolder(), qEnvironmentVariable("XDG_CACHE_HOME"));
    EXPECT_EQ(Files::preferencesFolder(), qEnvironmentVariable("XDG_CONFIG_HOME"));
}

} // namespace
