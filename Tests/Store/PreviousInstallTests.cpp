/*
 * Runs PreviousInstall::migrate on real folders and looks at what is left on disk. The fixture
 * points XDG_DATA_HOME at a temporary folder, a case lays out the older entry, the current one,
 * both or neither, and migrate then has to find them through that variable. The older entry may
 * move only when nothing at all stands at the current path. Since the environment belongs to the
 * whole process, these cases can't run side by side in one process.
 */
#include "Store/PreviousInstall.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A fresh Application Support folder for each case.
class PreviousInstallTest : public ::testing::Test
{
protected:
    QTemporaryDir support;
    // Read while the fixture is constructed, which is before SetUp replaces the variable.
    QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");

    void SetUp() override
    {
        ASSERT_TRUE(support.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(support.path()));
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", savedDataHome); }

    QString older() const { return support.path() + "/Tessel"; }
    QString current() const { return support.path() + "/Parlo"; }

    static void write(const QString &path, const QByteArray &data)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    // A file that can't be opened gives a marker text, so it can't pass for an empty one.
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

TEST_F(PreviousInstallTest, OnlyTheOlderFolderIsMovedWithAllItsContent)
{
    write(older() + "/history.jsonl", "h");
    write(older() + "/Models/m/model.bin", "m");

    PreviousInstall::migrate();

    EXPECT_FALSE(QFileInfo::exists(older()));
    EXPECT_EQ(read(current() + "/history.jsonl"), "h");
    EXPECT_EQ(read(current() + "/Models/m/model.bin"), "m");

    // The older folder is gone by now, so a second run has nothing to move and must leave the
    // current one alone.
    PreviousInstall::migrate(); // idempotent
    EXPECT_EQ(read(current() + "/history.jsonl"), "h");
}

TEST_F(PreviousInstallTest, AnExistingCurrentFolderIsNeverMergedOrOverwritten)
{
    write(older() + "/history.jsonl", "old");
    write(current() + "/history.jsonl", "new");
    PreviousInstall::migrate();
    EXPECT_EQ(read(older() + "/history.jsonl"), "old");
    EXPECT_EQ(read(current() + "/history.jsonl"), "new");

    // An empty current folder counts as present too.
    ASSERT_TRUE(QFile::remove(current() + "/history.jsonl"));
    PreviousInstall::migrate();
    EXPECT_EQ(read(older() + "/history.jsonl"), "old");
    EXPECT_TRUE(QDir(current()).isEmpty());

    // So does a dangling symbolic link.
    ASSERT_TRUE(QDir(current()).removeRecursively());
    // QFileInfo::exists follows links and answers false for this one, so that check alone would
    // take the current path for free.
    ASSERT_TRUE(QFile::link(support.path() + "/nowhere", current()));
    PreviousInstall::migrate();
    EXPECT_EQ(read(older() + "/history.jsonl"), "old");
}

TEST_F(PreviousInstallTest, WithoutAnOlderFolderNothingChanges)
{
    PreviousInstall::migrate();
    EXPECT_TRUE(QDir(support.path()).isEmpty());

    write(current() + "/history.jsonl", "new");
    PreviousInstall::migrate();
    EXPECT_EQ(read(current() + "/history.jsonl"), "new");
    EXPECT_FALSE(QFileInfo::exists(older()));
}

TEST_F(PreviousInstallTest, AnOlderFileIsMovedLikeAFolder)
{
    // Here the older path itself is a plain file, not a folder.
    write(older(), "file");
    PreviousInstall::migrate();
    EXPECT_EQ(read(current()), "file");
    EXPECT_FALSE(QFileInfo::exists(older()));
}

TEST_F(PreviousInstallTest, TheDataFolderVariableIsNotConsulted)
{
    const QTemporaryDir elsewhere;
    qputenv("PARLO_DATA_DIR", QFile::encodeName(elsewhere.path()));
    write(older() + "/history.jsonl", "h");
    PreviousInstall::migrate();
    // Unset before the checks, so the variable doesn't reach later tests in the process.
    qunsetenv("PARLO_DATA_DIR");
    EXPECT_EQ(read(current() + "/history.jsonl"), "h");
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

} // namespace
