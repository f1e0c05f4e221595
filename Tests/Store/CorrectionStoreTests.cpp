/*
 * Checks a store that keeps corrections, pairs of said and written text, as one JSON array in a
 * private folder. The fixture opens a store on a fresh folder; tests change it through add, remove
 * and replaceAll, then read back the decoded list or the raw bytes. List order carries meaning:
 * the newest entry is last, so the limit of forty drops entries from the front and ties in
 * relevance go to the later one. Other tests cover word splitting, concurrent writers and the JSON
 * form of a single correction.
 */
#include "Store/CorrectionStore.h"
#include "Support/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The mask strips the file type and leaves the permission bits. A failed stat gives 0, which
// matches none of the modes expected here, so a missing file fails the check.
unsigned posixMode(const QString &path)
{
    // The struct keyword is required, since stat is also the name of the function called below.
    struct stat info
    { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class CorrectionStoreTest : public ::testing::Test
{
protected:
    // The order of these members matters: the folder path needs the directory, and the store needs
    // the path. Destruction runs the other way, so the store is gone before its directory is
    // deleted.
    QTemporaryDir dir;
    // Two levels that do not exist yet, so opening the store has to create the parent as well.
    QString folder = dir.filePath(QStringLiteral("data/nested"));
    CorrectionStore store {folder};

    QStringList saids() const
    {
        QStringList result;
        for (const Correction &c : store.load())
            result.append(c.said);
        return result;
    }

    // The placeholder keeps a missing file distinct from an empty one and from "[]".
    QByteArray fileText() const { return Files::read(store.fileURL()).value_or("<missing>"); }

    // Replaces the file behind the store's back, to plant contents the store would not write
    // itself.
    void writeFile(const QByteArray &text) const
    {
        ASSERT_TRUE(Files::writeAtomically(store.fileURL(), text));
    }

    // Gives each correction a fresh id and the time 09:minute, so minute must stay within 0 to 59.
    // Used with replaceAll, which stores corrections as given, where add() makes its own id.
    static Correction made(const QString &said, int minute)
    {
        return {QUuid::createUuid(), QDateTime(QDate(2026, 3, 1), QTime(9, minute), Qt::UTC), said,
                DictationMode::autoDetect, QStringLiteral("w ") + said};
    }
};

TEST_F(CorrectionStoreTest, CreatesItsPrivateFolderButNoFile)
{
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_EQ(posixMode(folder), 0700u);
    EXPECT_FALSE(QFile::exists(store.fileURL()));
    EXPECT_TRUE(store.load().isEmpty());
}

TEST_F(CorrectionStoreTest, AddReplacesAnExactlyEqualSaidAndKeepsNearMisses)
{
    store.add(QStringLiteral("x squared"), DictationMode::equation, QStringLiteral("x^2"));
    // Remembered to show that adding the same said text again makes a new entry with a new id and
    // does not edit the old one.
    const QUuid first = store.load().first().id;
    store.add(QStringLiteral("X squared"), DictationMode::equation, QStringLiteral("X^2"));
    store.add(QStringLiteral(" x squared "), DictationMode::equation, QStringLiteral("x^2"));
    // Replaces the first entry although the mode differs, so the mode is not part of the key. The
    // new entry goes to the end, and its written text is trimmed to "x^{2}". The said text is not
    // trimmed, which is why " x squared " stays separate.
    store.add(QStringLiteral("x squared"), DictationMode::dictate, QStringLiteral("  \n x^{2}\n "));

    const Corrections list = store.load();
    EXPECT_EQ(saids(),
              (QStringList {QStringLiteral("X squared"), QStringLiteral(" x squared "),
                            QStringLiteral("x squared")}));
    EXPECT_NE(list.last().id, first);
    EXPECT_EQ(list.last().wrote, QStringLiteral("x^{2}"));
    EXPECT_EQ(list.last().mode, DictationMode::dictate);
}

TEST_F(CorrectionStoreTest, CanonicallyEquivalentSaidCountsAsTheSameKey)
{
    // The first text has é as one code point, the second as e followed by a combining accent. A
    // plain string comparison sees two different texts, so the key must be compared in a
    // normalized form.
    store.add(QStringLiteral("caf\u00e9 x"), DictationMode::dictate, QStringLiteral("a"));
    store.add(QStringLiteral("cafe\u0301 x"), DictationMode::dictate, QStringLiteral("b"));
    ASSERT_EQ(store.load().size(), 1);
    EXPECT_EQ(store.load().first().wrote, QStringLiteral("b"));
}

TEST_F(CorrectionStoreTest, KeepsOnlyTheNewestForty)
{
    // Runs from 0 to 40, which is 41 adds and one too many, so exactly "said 0" falls out.
    for (int i = 0; i <= 40; ++i)
        store.add(QStringLiteral("said %1").arg(i), DictationMode::dictate, QStringLiteral("w"));
    const QStringList list = saids();
    ASSERT_EQ(list.size(), 40);
    EXPECT_EQ(list.first(), QStringLiteral("said 1"));
    EXPECT_EQ(list.last(), QStringLiteral("said 40"));

    Corrections fifty;
    for (int i = 0; i < 50; ++i)
        fifty.append(made(QStringLiteral("r%1").arg(i), i));
    store.replaceAll(fifty);
    // replaceAll keeps to the same limit: of r0 to r49 the first ten go and r10 to r49 stay.
    EXPECT_EQ(store.load(), fifty.mid(10));
}

TEST_F(CorrectionStoreTest, CallbackRulesAndFileForms)
{
    int calls = 0;
    store.setOnChange([&] {
        ++calls;
        store.load(); // runs after the lock is released, so it may call back in
    });

    // The written text is empty once trimmed, so nothing is stored, no file appears and the
    // callback stays quiet.
    store.add(QStringLiteral("a"), DictationMode::dictate, QStringLiteral(" \n\t "));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(QFile::exists(store.fileURL()));

    store.add(QStringLiteral("half"), DictationMode::dictate, QStringLiteral("1/2"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(posixMode(store.fileURL()), 0600u);
    const QByteArray text = fileText();
    EXPECT_TRUE(text.startsWith("[{") && text.endsWith("}]")) << text.constData();
    // The file is a single compact line in which a slash is written as \/.
    EXPECT_TRUE(text.contains(R"("wrote":"1\/2")")) << text.constData();
    EXPECT_FALSE(text.contains('\n'));

    const QByteArray before = fileText();
    // No entry has this id, so the bytes stay the same, yet the callback still runs.
    store.remove(QUuid::createUuid());
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(fileText(), before);

    store.remove(store.load().first().id);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(fileText(), "[]");

    // replaceAll does not run the callback, while removeAll does. Clearing the list leaves "[]"
    // and does not delete the file.
    store.replaceAll({made(QStringLiteral("s"), 1)});
    EXPECT_EQ(calls, 3);
    store.removeAll();
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(fileText(), "[]");
}

TEST_F(CorrectionStoreTest, UndecodableFileReadsEmptyAndIsMovedAsideBeforeItIsOverwritten)
{
    store.replaceAll({made(QStringLiteral("kept"), 1), made(QStringLiteral("also kept"), 2)});
    Json damaged = Json::parse(fileText().toStdString());
    // One field is taken from the second entry and the first stays intact. The whole list must
    // still read as empty, because one bad entry makes the file undecodable.
    damaged[1].erase("wrote");
    const QByteArray original = QByteArray::fromStdString(damaged.dump());
    writeFile(original);

    EXPECT_TRUE(store.load().isEmpty());
    EXPECT_TRUE(store.relevant(QStringLiteral("kept"), 5).isEmpty());
    EXPECT_EQ(fileText(), original); // reading never moves anything

    store.add(QStringLiteral("new"), DictationMode::dictate, QStringLiteral("n"));
    EXPECT_EQ(saids(), QStringList {QStringLiteral("new")});
    EXPECT_EQ(Files::read(store.fileURL() + QStringLiteral(".unreadable")), original);

    // A second damaged file does not replace the first one kept aside.
    writeFile("not json");
    // Clearing needs nothing from the old contents, but still moves them aside first. The name
    // ending in .unreadable is taken, so this copy gets -2.
    store.removeAll();
    EXPECT_EQ(fileText(), "[]");
    EXPECT_EQ(Files::read(store.fileURL() + QStringLiteral(".unreadable")), original);
    EXPECT_EQ(Files::read(store.fileURL() + QStringLiteral(".unreadable-2")), "not json");

    // A readable file is simply rewritten.
    store.add(QStringLiteral("more"), DictationMode::dictate, QStringLiteral("m"));
    EXPECT_FALSE(QFile::exists(store.fileURL() + QStringLiteral(".unreadable-3")));
}

TEST(CorrectionStoreFolder, OpeningRemovesTemporaryFilesOfAKilledWrite)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("corrections.json"));
    ASSERT_TRUE(Files::writeAtomically(file, "[]"));
    // The first name has the form of a temporary file left by an interrupted write and must go.
    // The second is a damaged file kept aside and must stay, though it starts the same way.
    for (const char *name : {"corrections.json.aB3xY9", "corrections.json.unreadable"})
        ASSERT_TRUE(Files::writeAtomically(dir.filePath(QString::fromLatin1(name)), "half"));
    const CorrectionStore store(dir.path());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              (QStringList {QStringLiteral("corrections.json"),
                            QStringLiteral("corrections.json.unreadable")}));
}

TEST(CorrectionWords, SplitsLowerCasesAndDropsStopWords)
{
    // Text splits at anything that is not a letter or digit, so "X^2" gives x and 2, and "don't"
    // gives don and t. Lower-casing keeps ß as it is and does not turn it into ss. The fraction ½
    // and Arabic digits count as word characters. Both spellings of é end up as one word.
    const std::pair<QString, QSet<QString>> cases[] = {
        {QStringLiteral("Is the x squared, or X^2?"),
         {QStringLiteral("x"), QStringLiteral("squared"), QStringLiteral("or"),
          QStringLiteral("2")}},
        {QStringLiteral("that is it"), {}},
        {QStringLiteral("x2 plus B don't"),
         {QStringLiteral("x2"), QStringLiteral("plus"), QStringLiteral("b"), QStringLiteral("don"),
          QStringLiteral("t")}},
        {QStringLiteral("A I an So WE"), {}},
        {QStringLiteral("STRASSE \u00dfx \u00bd \u0661\u0662"),
         {QStringLiteral("strasse"), QStringLiteral("\u00dfx"), QStringLiteral("\u00bd"),
          QStringLiteral("\u0661\u0662")}},
        {QStringLiteral("\u0391\u03b2\u0393"), {QStringLiteral("\u03b1\u03b2\u03b3")}},
        {QStringLiteral("cafe\u0301+caf\u00e9"), {QStringLiteral("caf\u00e9")}},
        {QString(), {}},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(CorrectionStore::words(text), expected) << text.toStdString();
}

TEST_F(CorrectionStoreTest, RelevantRanksByOverlapThenRecencyAndTopsUp)
{
    EXPECT_TRUE(store.relevant(QStringLiteral("anything"), 5).isEmpty());

    const Correction a = made(QStringLiteral("alpha beta"), 1);
    const Correction b = made(QStringLiteral("gamma"), 2);
    const Correction c = made(QStringLiteral("alpha beta delta"), 3);
    const Correction d = made(QStringLiteral("delta"), 4);
    // The stored order, not the date, decides which entry is newer; count is the upper limit on
    // what comes back.
    struct Case
    {
        Corrections stored;
        QString transcript;
        qsizetype count;
        Corrections expected;
    };
    // Words are counted once however often they occur, and results are topped up to two, never
    // beyond count. With one match the newest other entry joins it; with two or more matches
    // nothing is added.
    const Case cases[] = {
        // Nothing overlaps: the newest ones, up to two.
        {{a, b, c}, QStringLiteral("zeta"), 5, {c, b}},
        {{a, b, c}, QStringLiteral("zeta"), 1, {c}},
        {{a, b, c}, QStringLiteral("zeta"), 0, {}},
        // Overlaps 2, 0, 3, 1: by overlap; no top-up.
        {{a, b, c, d}, QStringLiteral("alpha beta delta? no: Alpha, BETA"), 5, {c, a, d}},
        // Overlaps 2, 0, 2, 0: the later stored (newer) first on a tie, not the later dated.
        {{a, b, c, d}, QStringLiteral("Alpha, BETA"), 5, {c, a}},
        {{c, b, a, d}, QStringLiteral("Alpha, BETA"), 5, {a, c}},
        {{a, b, c, d}, QStringLiteral("alpha beta"), 1, {c}},
        // One overlapping: it, then the newest other one.
        {{a, b, c, d}, QStringLiteral("gamma ray"), 5, {b, d}},
        {{b}, QStringLiteral("gamma"), 5, {b}},
    };
    for (const Case &t : cases) {
        store.replaceAll(t.stored);
        const Corrections got = store.relevant(t.transcript, t.count);
        QStringList names;
        for (const Correction &x : got)
            names.append(x.said);
        EXPECT_EQ(got, t.expected)
            << t.transcript.toStdString() << " -> " << names.join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(CorrectionStoreTest, ConcurrentAddsLoseNothing)
{
    // Eight times five is exactly the forty the store keeps. Raising either number would push
    // entries out and fail the test with no add being lost.
    constexpr int threads = 8;
    constexpr int perThread = 5;
    // Atomic because the callback may run on several adding threads at once.
    std::atomic<int> calls = 0;
    store.setOnChange([&] { ++calls; });
    QList<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        workers.append(QThread::create([this, t] {
            for (int i = 0; i < perThread; ++i)
                store.add(QStringLiteral("t%1 i%2").arg(t).arg(i), DictationMode::dictate,
                          QStringLiteral("w"));
        }));
        workers.last()->start();
    }
    for (QThread *w : workers) {
        // Each thread must have finished before it is deleted, as destroying a running QThread
        // ends the program.
        w->wait();
        delete w;
    }
    EXPECT_EQ(store.load().size(), threads * perThread);
    EXPECT_EQ(calls, threads * perThread);
}

// Two stores over one folder stand for two processes: each has its own mutex, so only the lock
// on the folder keeps one's read-modify-write from overwriting the other's.
TEST_F(CorrectionStoreTest, TwoStoresOnOneFolderLoseNothing)
{
    CorrectionStore other(folder);
    // Two stores of twenty fill the limit of forty exactly, so a missing entry can only come from
    // a lost write. The prefixes keep the said texts distinct; equal ones would replace each
    // other.
    constexpr int perStore = 20;
    const auto adder = [](CorrectionStore *target, QString prefix) {
        return QThread::create([target, prefix] {
            for (int i = 0; i < perStore; ++i)
                target->add(QStringLiteral("%1 %2").arg(prefix).arg(i), DictationMode::dictate,
                            QStringLiteral("w"));
        });
    };
    std::unique_ptr<QThread> first(adder(&store, QStringLiteral("first")));
    std::unique_ptr<QThread> second(adder(&other, QStringLiteral("second")));
    first->start();
    second->start();
    first->wait();
    second->wait();
    EXPECT_EQ(store.load().size(), 2 * perStore);
}

TEST(CorrectionJson, RoundTripsAndDecodesStrictly)
{
    const Correction c {QUuid::createUuid(), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC),
                        QStringLiteral("one half"), DictationMode::autoDetect,
                        QStringLiteral("\\frac{1}{2}")};
    const Json j = c;
    // Dates are written in UTC to the second, and ids in upper case without braces.
    EXPECT_EQ(j["date"], "2026-01-02T03:04:05Z");
    EXPECT_EQ(j["mode"], "auto");
    EXPECT_EQ(j["id"].get<std::string>(),
              c.id.toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_EQ(j.size(), 5u);
    EXPECT_EQ(j.get<Correction>(), c);

    // Each value is wrong for its field, by type or by content. "Auto" fails because mode names
    // are case-sensitive.
    const std::pair<const char *, Json> broken[] = {
        {"id", "not-a-uuid"}, {"date", "yesterday"}, {"mode", "Auto"},
        {"said", 1},          {"wrote", nullptr},
    };
    for (const auto &[key, value] : broken) {
        // Starts from an intact copy each time, so one field is broken at once: first with a bad
        // value, then missing altogether.
        Json changed = j;
        changed[key] = value;
        EXPECT_THROW(changed.get<Correction>(), DecodingError) << key;
        changed.erase(key);
        EXPECT_THROW(changed.get<Correction>(), DecodingError) << key;
    }
    // Strictness covers the five known fields. An unknown one is ignored on reading.
    Json extra = j;
    extra["other"] = true;
    EXPECT_EQ(extra.get<Correction>(), c);
}

} // namespace
