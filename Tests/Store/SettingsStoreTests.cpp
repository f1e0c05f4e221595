/*
 * Exercises SettingsStore against real settings files: defaults, saving, carrying over from the
 * older suite, the separate snapshot suite, and values or whole files that can't be read. Cases
 * plant raw values with store(), act through a SettingsStore, then look at the result with
 * stored() or at the file itself, so a mistake shared by load and save can still show. The suites
 * and environment variables are shared by the whole process, so each case relies on SetUp to empty
 * them first.
 */
#include "Store/SettingsStore.h"
#include "Support/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utility>

namespace {

const QString key = QStringLiteral("settings.v1");

// Builds the expected path independently of QSettings, so that tests can check existence, mode and
// raw content on disk.
QString suiteFile(const QString &name)
{
    return Files::preferencesFolder() + QLatin1Char('/') + name + QStringLiteral(".conf");
}

// The mask drops the file type bits and keeps the permissions. A path that can't be examined gives
// 0, which fails a comparison with 0600 or 0700 instead of passing unnoticed.
unsigned posixMode(const QString &path)
{
    struct stat info
    { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

QByteArray encoded(const TesselSettings &settings)
{
    return JsonCoding::encode(settings);
}

TesselSettings withTalkKey(HotkeyKey key)
{
    TesselSettings settings;
    settings.talkKey = key;
    return settings;
}

// Bypasses SettingsStore::save, so a test can plant values that save would not write, such as text
// or broken JSON. The sync puts them in the file before the store under test opens it.
void store(const QString &suiteName, const QString &storeKey, const QVariant &value)
{
    const auto suite = SettingsStore::suite(suiteName);
    suite->setValue(storeKey, value);
    suite->sync();
}

// Gives an invalid QVariant when the key is absent, which lets a test tell "nothing stored" from
// "defaults stored".
QVariant stored(const QString &suiteName, const QString &storeKey = key)
{
    return SettingsStore::suite(suiteName)->value(storeKey);
}

class SettingsStoreTest : public ::testing::Test
{
protected:
    // Also called by hand inside loops that need a fresh start for each row. The suite is cleared
    // and synced before its file is deleted because Qt shares a settings file's contents between
    // QSettings objects in one process; deleting the file alone could leave old values in memory.
    void SetUp() override
    {
        qunsetenv("PARLO_DATA_DIR");
        for (const QString &name :
             {SettingsStore::standardSuiteName, SettingsStore::snapshotSuiteName,
              SettingsStore::olderSuiteName}) {
            const auto suite = SettingsStore::suite(name);
            suite->clear();
            suite->sync();
            QFile::remove(suiteFile(name));
        }
    }
    void TearDown() override { qunsetenv("PARLO_DATA_DIR"); }

    // Returns a new store at each call, so a load after a save can't lean on anything held in the
    // store object that saved.
    SettingsStore standardStore() const
    {
        return SettingsStore(SettingsStore::suite(SettingsStore::standardSuiteName));
    }
};

} // namespace

TEST_F(SettingsStoreTest, FirstStartReadsDefaultsAndWritesNothing)
{
    EXPECT_EQ(standardStore().load(), TesselSettings());
    EXPECT_FALSE(QFileInfo::exists(suiteFile(SettingsStore::standardSuiteName)));
    EXPECT_FALSE(stored(SettingsStore::standardSuiteName).isValid());
}

TEST_F(SettingsStoreTest, SaveThenLoadGivesTheSameRecordFromTheSuiteFile)
{
    TesselSettings settings = withTalkKey(HotkeyKey::rightShift);
    settings.dictionaryWords = {QStringLiteral("Okafor")};
    settings.serverURLOverride = QStringLiteral("https://staging.example.com/v2");
    settings.barPlacement = BarPlacement::standard;
    standardStore().save(settings);

    EXPECT_EQ(standardStore().load(), settings);
    // The type matters as much as the content: the same JSON stored as text counts as unreadable.
    EXPECT_EQ(stored(SettingsStore::standardSuiteName).typeId(), QMetaType::QByteArray);
    const auto file = Files::read(suiteFile(SettingsStore::standardSuiteName));
    ASSERT_TRUE(file);
    // Looks at the raw file, where QSettings marks a byte array with @ByteArray in its INI format.
    EXPECT_TRUE(file->contains("settings.v1=\"@ByteArray(")) << file->constData();
}

TEST_F(SettingsStoreTest, TheSuiteFileIsPrivate)
{
    const QString path = suiteFile(SettingsStore::standardSuiteName);
    // With the file gone, save has to create it, so the mode checked next comes from creation and
    // not from an older file.
    QFile::remove(path);
    standardStore().save(TesselSettings());
    EXPECT_EQ(posixMode(path), 0600u);

    // A file left readable by others by an earlier version is narrowed at the next save.
    QFile::setPermissions(path,
                          Files::privateFile | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    standardStore().save(TesselSettings());
    EXPECT_EQ(posixMode(path), 0600u);

    // A folder the store has to create is private too.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const QString folder = QString::fromLocal8Bit(saved) + QStringLiteral("/fresh");
    // The suite must be opened after this change, since its path depends on the variable. The old
    // value is put back before the checks.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    SettingsStore(SettingsStore::suite(SettingsStore::standardSuiteName)).save(TesselSettings());
    qputenv("XDG_CONFIG_HOME", saved);
    EXPECT_EQ(posixMode(folder), 0700u);
    QDir(folder).removeRecursively();
}

TEST_F(SettingsStoreTest, ASaveThatCannotBeEncodedIsDropped)
{
    const TesselSettings kept = withTalkKey(HotkeyKey::rightShift);
    standardStore().save(kept);
    TesselSettings broken = kept;
    // JSON has no NaN, so this placement makes the encoding fail. The earlier record must then
    // stay in place, neither emptied nor partly replaced.
    broken.barPlacement = BarPlacement {std::nullopt, std::nullopt, std::nan(""), 0};
    standardStore().save(broken);
    EXPECT_EQ(standardStore().load(), kept);
}

TEST_F(SettingsStoreTest, OlderSettingsAreCarriedOverOnce)
{
    const QByteArray older = encoded(withTalkKey(HotkeyKey::rightCommand));
    store(SettingsStore::olderSuiteName, key, older);

    EXPECT_EQ(standardStore().load(), withTalkKey(HotkeyKey::rightCommand));
    // Loading has written the standard suite by itself, with the same bytes. The older suite keeps
    // its value: this is a copy, not a move.
    EXPECT_EQ(stored(SettingsStore::standardSuiteName), older);
    EXPECT_EQ(stored(SettingsStore::olderSuiteName), older);

    // From now on the standard domain's own value counts.
    standardStore().save(withTalkKey(HotkeyKey::function));
    // The older suite still holds rightCommand here, so getting function back shows that it is no
    // longer consulted.
    EXPECT_EQ(standardStore().load(), withTalkKey(HotkeyKey::function));
    EXPECT_EQ(stored(SettingsStore::olderSuiteName), older);
}

TEST_F(SettingsStoreTest, NoCarryOverWhenTheStandardDomainHasSettings)
{
    const QByteArray current = encoded(withTalkKey(HotkeyKey::rightControl));
    store(SettingsStore::standardSuiteName, key, current);
    // The two suites hold different keys, so the loaded value tells which one was read.
    store(SettingsStore::olderSuiteName, key, encoded(withTalkKey(HotkeyKey::rightCommand)));

    EXPECT_EQ(standardStore().load(), withTalkKey(HotkeyKey::rightControl));
    EXPECT_EQ(stored(SettingsStore::standardSuiteName), current);
}

TEST_F(SettingsStoreTest, SnapshotSuiteWhenTheDataFolderIsMoved)
{
    // Planted as bait: if the snapshot store carried settings over, its first load would give
    // rightCommand instead of the defaults.
    store(SettingsStore::olderSuiteName, key, encoded(withTalkKey(HotkeyKey::rightCommand)));

    // A variable that is set but empty counts as not set, so the standard suite is still chosen.
    qputenv("PARLO_DATA_DIR", "");
    EXPECT_EQ(QFileInfo(SettingsStore::standardDefaults()->fileName()).absoluteFilePath(),
              QFileInfo(suiteFile(SettingsStore::standardSuiteName)).absoluteFilePath());

    const QTemporaryDir moved;
    qputenv("PARLO_DATA_DIR", moved.path().toLocal8Bit());
    const auto defaults = SettingsStore::standardDefaults();
    EXPECT_EQ(QFileInfo(defaults->fileName()).absoluteFilePath(),
              QFileInfo(suiteFile(SettingsStore::snapshotSuiteName)).absoluteFilePath());

    const SettingsStore snapshot(defaults);
    EXPECT_EQ(snapshot.load(), TesselSettings()); // never carries over
    EXPECT_FALSE(stored(SettingsStore::snapshotSuiteName).isValid());

    snapshot.save(withTalkKey(HotkeyKey::rightShift));
    EXPECT_EQ(snapshot.load(), withTalkKey(HotkeyKey::rightShift));
    EXPECT_FALSE(stored(SettingsStore::standardSuiteName).isValid());
}

TEST_F(SettingsStoreTest, UnreadableValuesReadAsDefaultsAndAreKeptBeforeTheNextSave)
{
    // Each row fails differently: wrong stored type, no JSON, an unknown key name, and a list
    // where an object belongs. In the third, the valid dictionary word doesn't rescue the record;
    // the whole value reads as defaults.
    const QVariant unreadable[] = {
        QStringLiteral("{\"talkKey\":\"rightShift\"}"), // text, not data
        QByteArray("not json"),
        QByteArray(R"({"talkKey":"leftHyper","dictionaryWords":["Okafor"]})"),
        QByteArray("[1,2]"),
    };
    for (const QVariant &value : unreadable) {
        SCOPED_TRACE(value.toString().toStdString());
        // Empties the suites again; otherwise the copy kept from the previous row would break the
        // check that reading alone keeps none.
        SetUp();
        store(SettingsStore::standardSuiteName, key, value);

        const SettingsStore settingsStore = standardStore();
        EXPECT_EQ(settingsStore.load(), TesselSettings());
        EXPECT_EQ(stored(SettingsStore::standardSuiteName), value); // untouched by reading
        EXPECT_FALSE(
            stored(SettingsStore::standardSuiteName, SettingsStore::unreadableKey).isValid());

        // The first save moves the unreadable value to its own key before writing the new record
        // over it.
        settingsStore.save(withTalkKey(HotkeyKey::function));
        EXPECT_EQ(stored(SettingsStore::standardSuiteName, SettingsStore::unreadableKey), value);
        EXPECT_EQ(settingsStore.load(), withTalkKey(HotkeyKey::function));

        // Later saves replace readable values only; the kept copy stays.
        settingsStore.save(withTalkKey(HotkeyKey::rightShift));
        EXPECT_EQ(stored(SettingsStore::standardSuiteName, SettingsStore::unreadableKey), value);
    }
}

TEST_F(SettingsStoreTest, CarryOverKeepsAnUnreadableTextValue)
{
    const QVariant text = QStringLiteral("{\"talkKey\":\"rightShift\"}");
    // The standard suite isn't empty, yet its value is unusable, so the older settings still
    // apply. Carrying them over overwrites this value, which is why load, with no save, has to
    // keep a copy first.
    store(SettingsStore::standardSuiteName, key, text);
    store(SettingsStore::olderSuiteName, key, encoded(withTalkKey(HotkeyKey::rightCommand)));

    EXPECT_EQ(standardStore().load(), withTalkKey(HotkeyKey::rightCommand));
    EXPECT_EQ(stored(SettingsStore::standardSuiteName, SettingsStore::unreadableKey), text);
}

// A settings file that cannot be read (cut short inside the user's words, or far too large) is
// moved aside under a new name when the suite is opened; the settings start afresh in the
// standard file, the user is told once where the old one went, and nothing is lost.
TEST_F(SettingsStoreTest, AnUnreadableSettingsFileIsKeptAsideAndSaidOnce)
{
    const QString path = suiteFile(SettingsStore::standardSuiteName);
    const QString aside = path + QStringLiteral(".unreadable");
    TesselSettings words;
    words.dictionaryWords = {QStringLiteral("Okafor")};
    const std::pair<const char *, std::function<void(QFile &)>> damages[] = {
        {"cut inside a word",
         [](QFile &file) {
             const QByteArray whole = file.readAll();
             const qsizetype word = whole.indexOf("Okafor");
             ASSERT_GT(word, 0);
             // Keeps the file up to "Oka", so it ends in the middle of the stored value.
             ASSERT_TRUE(file.resize(word + 3));
         }},
        {"far too large", [](QFile &file) { ASSERT_TRUE(file.resize(qint64(1) << 30)); }}, // sparse
    };
    for (const auto &[what, damage] : damages) {
        SCOPED_TRACE(what);
        SetUp();
        QFile::remove(aside);
        QFile::remove(aside + QStringLiteral("-2"));
        store(SettingsStore::standardSuiteName, key, encoded(words));
        {
            // The inner block closes the file before its size is taken and the suite is opened
            // again.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            damage(file);
        }
        // Size stands in for content in the later comparison, since one of the files is 1 GiB
        // long.
        const qint64 damagedSize = QFileInfo(path).size();

        // Opening the suite is what moves the damaged file; the path stays empty until the first
        // save.
        const auto defaults = SettingsStore::standardDefaults();
        EXPECT_EQ(QFileInfo(defaults->fileName()).absoluteFilePath(),
                  QFileInfo(path).absoluteFilePath());
        EXPECT_EQ(QFileInfo(aside).size(), damagedSize);
        EXPECT_FALSE(QFileInfo::exists(path));
        const SettingsStore fresh(defaults);
        EXPECT_EQ(fresh.load(), TesselSettings());
        EXPECT_FALSE(fresh.hasStoredSettings());

        const std::optional<QString> problem = SettingsStore::standardDefaultsProblem();
        ASSERT_TRUE(problem);
        EXPECT_TRUE(problem->contains(aside)) << problem->toStdString();
        // The message may name the file but must not repeat the user's words from it.
        EXPECT_FALSE(problem->contains(QStringLiteral("Okafor")));
        // Asking for the problem also clears it, so the second call has nothing to report.
        EXPECT_FALSE(SettingsStore::standardDefaultsProblem()); // told once

        // The fresh file is used from now on; nothing more is moved.
        fresh.save(withTalkKey(HotkeyKey::rightShift));
        // Opens the suite once more to show that the newly written file is accepted and not set
        // aside in its turn.
        EXPECT_EQ(SettingsStore(SettingsStore::standardDefaults()).load(),
                  withTalkKey(HotkeyKey::rightShift));
        EXPECT_FALSE(QFileInfo::exists(aside + QStringLiteral("-2")));
        EXPECT_FALSE(SettingsStore::standardDefaultsProblem());
        QFile::remove(aside);
    }
}
