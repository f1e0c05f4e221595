/*
 * Runs HistoryStore against real files in a temporary folder and checks both what it answers and
 * the exact bytes it leaves on disk. Helpers build records, encode the lines expected for them and
 * read the file back without the store's own load. Load answers newest first while the file runs
 * oldest first, so the expected lists come in opposite orders. The damage tests share one
 * process-wide list of notices that is emptied by reading it, so they clear it before they start.
 * The last tests hold the stores' worker on semaphores to look at the time between queuing a
 * record and writing it; they must release it before they wait for writes, or they would hang.
 */
#include "Store/DamageNotices.h"
#include "Store/HistoryStore.h"
#include "Store/StoresWorker.h"
#include "Support/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Gives 0 when stat fails, so a missing file cannot match an expected 0600 or 0700. The mask drops
// the file type bits: a regular file's 0100600 becomes 0600.
unsigned posixMode(const QString &path)
{
    struct stat info
    { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Without milliseconds, so that comparing a record with its copy read back from the file does not
// hang on fractions of a second.
QDateTime wholeSecondNow()
{
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
}

// Each call draws a new id, so two records with the same text stay distinct and markWrong can
// address one of them. The age is subtracted from now: 60 gives a record one minute old.
DictationRecord record(const QString &transcript, qint64 secondsAgo = 0)
{
    DictationRecord r;
    r.id = QUuid::createUuid();
    r.date = wholeSecondNow().addSecs(-secondsAgo);
    r.mode = DictationMode::dictate;
    r.transcript = transcript;
    r.output = transcript;
    return r;
}

// The exact bytes the store should write for one record. The encoder's result is dereferenced
// unchecked, so the record must be one that can be encoded.
QByteArray line(const DictationRecord &r)
{
    return *JSONEncoder::lines(Json(r)) + '\n';
}

QStringList transcripts(const DictationRecords &records)
{
    QStringList result;
    for (const DictationRecord &r : records)
        result.append(r.transcript);
    return result;
}

// Members are built in the order they are declared, and the store needs the folder's path, so the
// order must stay. On the way out the store goes before the temporary folder is deleted.
class HistoryStoreTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("Parlo"));
    HistoryStore store {folder};

    static QByteArray contents(const QString &path)
    {
        // A text for the missing file keeps it apart from an empty one in the comparisons.
        return Files::read(path).value_or("<missing>");
    }
    QByteArray history() const { return contents(store.fileURL()); }
    QByteArray feedback() const { return contents(store.feedbackURL()); }
    static void write(const QString &path, const QByteArray &text)
    {
        // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs
        // on.
        ASSERT_TRUE(Files::writeAtomically(path, text));
    }
    // Records stored oldest first, read straight from the file.
    QStringList stored() const
    {
        QStringList result;
        // Goes round the store, so a record it holds only in memory does not show up here. A
        // missing file reads as an empty list.
        for (const Json &j : JsonCoding::decodeLines(Files::read(store.fileURL()).value_or("")))
            result.append(j.get<DictationRecord>().transcript);
        return result;
    }
};

TEST_F(HistoryStoreTest, StartsEmptyAndCreatesPrivateFilesOnlyWhenWriting)
{
    // The folder is there as soon as the store is constructed, before any write.
    EXPECT_EQ(posixMode(folder), 0700u);
    EXPECT_EQ(store.retention(), HistoryRetention::last200);
    EXPECT_TRUE(store.load().isEmpty());
    store.removeAll();
    EXPECT_FALSE(QFile::exists(store.fileURL()));
    EXPECT_FALSE(QFile::exists(store.feedbackURL()));

    // Applying retention writes the history even where there was none. An empty history is a
    // single line feed rather than zero bytes, while no feedback file is created.
    store.applyRetention(QDateTime::currentDateTimeUtc());
    EXPECT_EQ(history(), "\n");
    EXPECT_EQ(posixMode(store.fileURL()), 0600u);
    EXPECT_FALSE(QFile::exists(store.feedbackURL()));
}

TEST_F(HistoryStoreTest, KeepsTheNewest200NewestFirst)
{
    QByteArray text;
    // Oldest first, as the store writes: "0" is 1000 seconds old, "249" is 751. Of the 250 lines
    // the newest 200 are "50" to "249".
    for (int i = 0; i < 250; ++i)
        text += line(record(QString::number(i), 1000 - i));
    write(store.fileURL(), text);

    const DictationRecords loaded = store.load();
    ASSERT_EQ(loaded.size(), 200);
    EXPECT_EQ(loaded.first().transcript, QStringLiteral("249"));
    EXPECT_EQ(loaded.last().transcript, QStringLiteral("50"));

    // The 200 kept plus this one make 201, so the append also drops "50" from the file, and "51"
    // becomes its first line.
    store.append(record(QStringLiteral("new")));
    const QStringList after = stored();
    ASSERT_EQ(after.size(), 200);
    EXPECT_EQ(after.first(), QStringLiteral("51"));
    EXPECT_EQ(after.last(), QStringLiteral("new"));
    EXPECT_TRUE(history().endsWith("}\n"));
}

TEST_F(HistoryStoreTest, OffStoresNothingAndClearsBothFiles)
{
    const QByteArray old = line(record(QStringLiteral("old")));
    write(store.fileURL(), old);
    write(store.feedbackURL(), old);
    // Changing the setting touches neither file. Until applyRetention runs, the old lines stay on
    // disk, but load hides them and append discards what it is given.
    store.setRetention(HistoryRetention::off);

    store.append(record(QStringLiteral("new")));
    EXPECT_EQ(history(), old);
    EXPECT_EQ(feedback(), old);
    EXPECT_TRUE(store.load().isEmpty());

    store.applyRetention(QDateTime::currentDateTimeUtc());
    EXPECT_EQ(history(), "\n");
    EXPECT_FALSE(QFile::exists(store.feedbackURL()));
}

TEST_F(HistoryStoreTest, FeedbackFileFollowsTheRetentionRules)
{
    // Ten days old: past the limit of a day, but kept under last200, which goes by count and not
    // by age.
    const QByteArray ancient = line(record(QStringLiteral("ancient"), 10 * 86'400));
    const QByteArray recent = line(record(QStringLiteral("recent"), 60));

    // last200: append never looks at it; applyRetention rewrites it, dropping what is not a record.
    write(store.feedbackURL(), ancient + "garbage\n");
    store.append(record(QStringLiteral("a")));
    EXPECT_EQ(feedback(), ancient + "garbage\n");
    store.applyRetention(QDateTime::currentDateTimeUtc());
    EXPECT_EQ(feedback(), ancient);

    // day: left alone while nothing drops, even with lines that are not records...
    store.setRetention(HistoryRetention::day);
    write(store.feedbackURL(), recent + "garbage\n");
    store.append(record(QStringLiteral("b")));
    EXPECT_EQ(feedback(), recent + "garbage\n");

    // ...pruned when something drops, and deleted when nothing is left.
    write(store.feedbackURL(), ancient + recent);
    store.append(record(QStringLiteral("c")));
    EXPECT_EQ(feedback(), recent);
    write(store.feedbackURL(), ancient);
    store.append(record(QStringLiteral("d")));
    EXPECT_FALSE(QFile::exists(store.feedbackURL()));
}

TEST_F(HistoryStoreTest, ApplyRetentionMeasuresFromTheGivenMoment)
{
    // A fixed moment keeps the real clock out of the result. A week is 7 * 86,400 = 604,800
    // seconds: a record exactly that old is kept, and one a second older is dropped, so the bound
    // itself is inside.
    const QDateTime now = QDateTime(QDate(2026, 6, 10), QTime(12, 0), Qt::UTC);
    DictationRecord bound = record(QStringLiteral("bound"));
    bound.date = now.addSecs(-604'800);
    DictationRecord older = record(QStringLiteral("older"));
    older.date = now.addSecs(-604'801);
    write(store.fileURL(), line(older) + line(bound));
    store.setRetention(HistoryRetention::week);
    store.applyRetention(now);
    EXPECT_EQ(stored(), QStringList {QStringLiteral("bound")});
}

TEST_F(HistoryStoreTest, ReaderSkipsBlankAndForeignLinesAndRewritesDropThem)
{
    DictationRecord first = record(QStringLiteral("first"), 30);
    DictationRecord second = record(QStringLiteral("second"), 20);
    DictationRecord third = record(QStringLiteral("third"), 10);
    // A record with just one field taken out; the reader must treat it as foreign rather than fill
    // in a default.
    Json lacking = record(QStringLiteral("lacking"), 15);
    lacking.erase("markedWrong");
    // Puts a different break after each piece: CR LF, a lone CR, a vertical tab, a form feed and
    // LF, with none after the last. The reader has to split at each of them to find the three
    // whole records among the junk.
    const QByteArray text = "\n\n" + JSONEncoder::lines(Json(first)).value() + "\r\n"
        + "{\"not\":\"a record\"}\r" + JSONEncoder::lines(lacking).value() + "\v"
        + JSONEncoder::lines(Json(second)).value() + "\f[1,2]\n{broken\n"
        + JSONEncoder::lines(Json(third)).value();
    write(store.fileURL(), text);

    EXPECT_EQ(
        transcripts(store.load()),
        (QStringList {QStringLiteral("third"), QStringLiteral("second"), QStringLiteral("first")}));
    // Marking one record rewrites the whole file, which is where the foreign lines and odd breaks
    // disappear. The three records keep their order and each now ends in a plain line feed.
    store.markWrong(second.id);
    EXPECT_EQ(history(),
              line(first) + line([&] {
                  second.markedWrong = true;
                  return second;
              }()) + line(third));
}

TEST_F(HistoryStoreTest, MarkWrongMarksInPlaceAndAppendsToTheFeedbackFile)
{
    const DictationRecord a = record(QStringLiteral("a"), 2);
    const DictationRecord b = record(QStringLiteral("b"), 1);
    store.append(a);
    store.append(b);
    const QByteArray before = history();

    // An id that is not in the history must leave its file byte for byte as it was and create no
    // feedback file.
    store.markWrong(QUuid::createUuid());
    EXPECT_EQ(history(), before);
    EXPECT_FALSE(QFile::exists(store.feedbackURL()));

    // The flag is set on the record where it stands, and the feedback file receives a copy that
    // already carries the flag.
    store.markWrong(a.id);
    DictationRecord marked = a;
    marked.markedWrong = true;
    EXPECT_EQ(history(), line(marked) + line(b));
    EXPECT_EQ(feedback(), line(marked));
    EXPECT_EQ(posixMode(store.feedbackURL()), 0600u);

    store.markWrong(a.id); // again: a second feedback line
    EXPECT_EQ(feedback(), line(marked) + line(marked));

    // Appended in place; a file cut short before its final line feed gets one first.
    write(store.feedbackURL(), "{\"cut\":");
    store.markWrong(b.id);
    DictationRecord markedB = b;
    markedB.markedWrong = true;
    EXPECT_EQ(feedback(), "{\"cut\":\n" + line(markedB));
}

TEST_F(HistoryStoreTest, TextsWithLineSeparatorsReadBackWhole)
{
    // Unicode counts U+0085, U+2028 and U+2029 as line breaks, so a reader splitting at them would
    // cut this record in pieces if they were mistaken for the end of a line.
    DictationRecord r = record(QStringLiteral("one\u0085two\u2028three\u2029four / five"));
    r.note = QStringLiteral("\u2028");
    store.append(r);
    EXPECT_EQ(history().count('\n'), 1);
    // Compares whole records, so the note, id and date must survive the round trip as well as the
    // transcript.
    EXPECT_EQ(store.load(), DictationRecords {r});
}

TEST_F(HistoryStoreTest, RecordsThatCannotBeEncodedAreLeftOut)
{
    DictationRecord bad = record(QStringLiteral("bad"));
    // JSON has no NaN, so this record cannot be encoded. Appending it must not cost the good
    // record already in the file.
    bad.totalSeconds = std::nan("");
    store.append(record(QStringLiteral("good")));
    store.append(bad);
    EXPECT_EQ(stored(), QStringList {QStringLiteral("good")});
}

TEST_F(HistoryStoreTest, RemoveAllDeletesBothFiles)
{
    store.append(record(QStringLiteral("a")));
    // Marking a record first makes the feedback file exist, so that its removal can be seen.
    store.markWrong(store.load().first().id);
    ASSERT_TRUE(QFile::exists(store.feedbackURL()));
    store.removeAll();
    EXPECT_FALSE(QFile::exists(store.fileURL()));
    EXPECT_FALSE(QFile::exists(store.feedbackURL()));
    EXPECT_TRUE(store.load().isEmpty());
}

TEST_F(HistoryStoreTest, ConcurrentAppendsLoseNothing)
{
    QList<QThread *> workers;
    // Six threads with ten records each give 60, well under the limit of 200, so a lower count can
    // only mean that an append was lost, not that retention dropped it.
    for (int t = 0; t < 6; ++t) {
        // The thread number is captured by value because the loop goes on changing it while the
        // threads run.
        workers.append(QThread::create([this, t] {
            for (int i = 0; i < 10; ++i)
                store.append(record(QStringLiteral("%1-%2").arg(t).arg(i)));
        }));
        workers.last()->start();
    }
    for (QThread *w : workers) {
        // A QThread must have finished before it is deleted; destroying a running one aborts the
        // program.
        w->wait();
        delete w;
    }
    EXPECT_EQ(store.load().size(), 60);
}

TEST_F(HistoryStoreTest, AnInvalidByteCostsOnlyItsLineAndTheFileIsKeptAside)
{
    const DictationRecord a = record(QStringLiteral("a"), 2);
    const DictationRecord b = record(QStringLiteral("b"), 1);
    // The byte 0xE9 followed by a quote is not valid UTF-8. Only the middle line is spoiled; the
    // records on either side must still be read.
    const QByteArray original = line(a) + "{\"transcript\":\"caf\xe9\"}\n" + line(b);
    write(store.fileURL(), original);

    EXPECT_EQ(transcripts(store.load()), (QStringList {QStringLiteral("b"), QStringLiteral("a")}));
    // Reading alone sets nothing aside. The copy is made by the first rewrite, which would
    // otherwise destroy the unreadable line for good.
    EXPECT_FALSE(QFile::exists(store.fileURL() + QStringLiteral(".unreadable")));

    store.append(record(QStringLiteral("c")));
    EXPECT_EQ(stored(),
              (QStringList {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    const QString aside = store.fileURL() + QStringLiteral(".unreadable");
    EXPECT_EQ(contents(aside), original);
    EXPECT_EQ(posixMode(aside), 0600u);

    // A clean file is rewritten without another copy.
    store.append(record(QStringLiteral("d")));
    // The history and the one copy made earlier: the second append found nothing damaged.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
}

TEST_F(HistoryStoreTest, AnOversizedRecordIsSkippedUndecodedAndKeptAside)
{
    const DictationRecord a = record(QStringLiteral("a"), 2);
    DictationRecord huge = record(QStringLiteral("huge"), 1);
    huge.output = QString(2 << 20, QLatin1Char('x')); // 2 MB, past the cap on a record
    const QByteArray original = line(a) + line(huge);
    write(store.fileURL(), original);

    EXPECT_EQ(transcripts(store.load()), QStringList {QStringLiteral("a")});
    store.append(record(QStringLiteral("b")));
    EXPECT_EQ(stored(), (QStringList {QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(contents(store.fileURL() + QStringLiteral(".unreadable")), original);
}

TEST_F(HistoryStoreTest, AHistoryThatCannotBeReadAtAllIsMovedAsideBeforeARewrite)
{
    // A folder where the file belongs: nothing to read, and nothing to copy.
    ASSERT_TRUE(QDir().mkpath(store.fileURL()));
    // Shows later that the folder was moved with its contents and not emptied or deleted.
    ASSERT_TRUE(QFile(store.fileURL() + QStringLiteral("/inside")).open(QIODevice::WriteOnly));
    EXPECT_TRUE(store.load().isEmpty());
    store.append(record(QStringLiteral("a")));
    EXPECT_EQ(stored(), QStringList {QStringLiteral("a")});
    EXPECT_TRUE(QFileInfo::exists(store.fileURL() + QStringLiteral(".unreadable/inside")));
}

TEST_F(HistoryStoreTest, LoadRemovesTemporaryFilesOfAKilledWrite)
{
    store.append(record(QStringLiteral("a")));
    // These names have the file's own name, a dot and six characters, which load takes for
    // leftovers of a write. The longer ".unreadable" ending must not match, or load would delete
    // the user's kept copy.
    write(store.fileURL() + QStringLiteral(".aB3xY9"), "half");
    write(store.feedbackURL() + QStringLiteral(".Qq0000"), "half");
    write(store.fileURL() + QStringLiteral(".unreadable"), "kept");
    EXPECT_EQ(store.load().size(), 1);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
              (QStringList {QStringLiteral("history.jsonl"),
                            QStringLiteral("history.jsonl.unreadable")}));
}

// Two stores over one folder stand for two processes: each has its own mutex, so only the lock
// on the folder keeps one's read-modify-write from overwriting the other's.
TEST_F(HistoryStoreTest, TwoStoresOnOneFolderLoseNothing)
{
    HistoryStore other(folder);
    // Target and prefix are captured by value, since the thread runs after this call has returned
    // and its parameters are gone.
    const auto appender = [](HistoryStore *target, QString prefix) {
        return QThread::create([target, prefix] {
            for (int i = 0; i < 30; ++i)
                target->append(record(QStringLiteral("%1 %2").arg(prefix).arg(i)));
        });
    };
    std::unique_ptr<QThread> first(appender(&store, QStringLiteral("first")));
    std::unique_ptr<QThread> second(appender(&other, QStringLiteral("second")));
    first->start();
    second->start();
    first->wait();
    second->wait();
    // Two times 30 records, again below the limit of 200, so retention cannot hide or cause a
    // loss.
    EXPECT_EQ(store.load().size(), 60);
}

// What a retention or a damaged file took away is told once, naming the file, never its text.
class HistoryDamageTest : public HistoryStoreTest
{
protected:
    // The list is shared by the whole process, so notices left by earlier tests would otherwise be
    // counted here.
    void SetUp() override { DamageNotices::shared().take(); }
    // Taking the notices empties the list, so a second call gives only what was said since the
    // first.
    QStringList told() { return DamageNotices::shared().take(); }
};

TEST_F(HistoryDamageTest, AHistoryFarOverTheLimitIsCutToItsNewestAndSaidOnce)
{
    QByteArray text;
    // "r0" is the oldest. With a limit of 200, the records to keep are "r4800" to "r4999".
    for (int i = 0; i < 5000; ++i)
        text += line(record(QStringLiteral("r%1").arg(i), 10000 - i));
    write(store.fileURL(), text);

    const DictationRecords shown = store.load();
    ASSERT_EQ(shown.size(), HistoryStore::limit);
    EXPECT_EQ(shown.first().transcript, QStringLiteral("r4999"));
    EXPECT_EQ(shown.last().transcript, QStringLiteral("r4800"));
    EXPECT_TRUE(told().isEmpty()) << "reading alone takes nothing away";

    store.applyRetention(wholeSecondNow());
    EXPECT_EQ(stored().size(), HistoryStore::limit);
    EXPECT_EQ(stored().first(), QStringLiteral("r4800"));
    EXPECT_EQ(told(),
              QStringList {QStringLiteral("Your history held more than the 200 dictations Parlo "
                                          "keeps; the older ones were removed.")});
    // The file now holds exactly the limit, so nothing is removed and there is nothing to tell.
    store.applyRetention(wholeSecondNow());
    EXPECT_TRUE(told().isEmpty());
}

TEST_F(HistoryDamageTest, WhatCouldNotBeReadIsSaidWithWhereItWasKept)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &path)> damage;
        QString sentence; // %1: the file, %2: where it was kept
    };
    // Has no closing brace, as if the write had been cut off. Its text also serves to check that
    // no notice quotes what the user dictated.
    const QByteArray secret = "{\"transcript\":\"a secret\"";
    // The first two cases lose single lines and the rest is still read: "[1,2]" is valid JSON but
    // no record, and with the cut line that makes two. In the last two the file cannot be read at
    // all, so the sentence gives the reason instead of a count. The size case is one byte over 256
    // * 1,048,576 = 268,435,456.
    const Case cases[] = {
        {"cut and junk lines",
         [&](const QString &path) {
             write(path,
                   line(record(QStringLiteral("a"), 3)) + "[1,2]\n"
                       + line(record(QStringLiteral("b"), 2)) + secret);
         },
         QStringLiteral("2 lines of your history couldn\u2019t be read and were left out. The file "
                        "as it was is kept as \u201c%2\u201d.")},
        {"an oversized line",
         [&](const QString &path) {
             write(path, line(record(QStringLiteral("a"), 3)) + QByteArray(3 << 20, 'x') + '\n');
         },
         QStringLiteral("One line of your history couldn\u2019t be read and was left out. The "
                        "file as it was is kept as \u201c%2\u201d.")},
        {"over the store's bound",
         [&](const QString &path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             ASSERT_TRUE(file.resize((256ll << 20) + 1)); // sparse: costs no disk
         },
         QStringLiteral("Parlo couldn\u2019t read your history and set the file aside as "
                        "\u201c%2\u201d: \u201c%1\u201d is larger than 268435456 bytes.")},
        {"a link in a loop", [&](const QString &path) { ASSERT_TRUE(QFile::link(path, path)); },
         QStringLiteral("Parlo couldn\u2019t read your history and set the file aside as "
                        "\u201c%2\u201d: \u201c%1\u201d is a link that leads round in a loop.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that a file set aside by one cannot influence the next.
        QTemporaryDir own;
        HistoryStore damaged(own.filePath(QStringLiteral("Parlo")));
        c.damage(damaged.fileURL());
        damaged.applyRetention(wholeSecondNow());
        const QString aside = damaged.fileURL() + QStringLiteral(".unreadable");
        // QFileInfo::exists follows links and so answers false for the loop even when it was moved
        // correctly; isSymLink looks at the link itself.
        EXPECT_TRUE(QFileInfo::exists(aside) || QFileInfo(aside).isSymLink());
        const QStringList said = told();
        // Filled in with replace because QString::arg fills the lowest-numbered marker first: in a
        // sentence that has only %2, the first argument would land in the wrong place.
        EXPECT_EQ(said,
                  QStringList {QString(c.sentence)
                                   .replace(QStringLiteral("%2"), aside)
                                   .replace(QStringLiteral("%1"), damaged.fileURL())});
        EXPECT_FALSE(said.join(QString()).contains(QStringLiteral("secret")));
        damaged.applyRetention(wholeSecondNow());
        EXPECT_TRUE(told().isEmpty()) << "said once";
    }
}

TEST(HistoryStoreDirectory, UsesParloDataDirOnlyWhenNotEmpty)
{
    // Kept to be put back at the end. If the variable was not set it comes back empty, which
    // defaultDirectory treats the same way.
    const QByteArray saved = qgetenv("PARLO_DATA_DIR");
    qputenv("PARLO_DATA_DIR", "/tmp/somewhere/else");
    EXPECT_EQ(HistoryStore::defaultDirectory(), QStringLiteral("/tmp/somewhere/else"));
    qputenv("PARLO_DATA_DIR", "");
    EXPECT_EQ(HistoryStore::defaultDirectory(),
              QDir(Files::applicationSupportFolder()).filePath(QStringLiteral("Parlo")));
    qunsetenv("PARLO_DATA_DIR");
    EXPECT_EQ(HistoryStore::defaultDirectory(),
              QDir(Files::applicationSupportFolder()).filePath(QStringLiteral("Parlo")));
    qputenv("PARLO_DATA_DIR", saved);
}

} // namespace

// A record left to the stores' worker is shown at once and held as unwritten until the worker
// has written it; what waits behind a busy worker keeps its order, a note given meanwhile
// included, and a flush writes everything before it returns.
TEST_F(HistoryStoreTest, AppendLaterShowsAtOnceAndWritesOnTheWorkerInOrder)
{
    store.append(record(QStringLiteral("first"), 30));
    QSemaphore release;
    // Keeps the stores' worker busy until the semaphore is released, so the writes queued below
    // cannot start yet. The job refers to a local semaphore and must have ended before the test
    // does.
    StoresWorker::pool().start([&release] { release.acquire(); });
    const DictationRecord second = record(QStringLiteral("second"), 20);
    const DictationRecord third = record(QStringLiteral("third"), 10);
    store.appendLater(second);
    store.appendLater(third);
    // Both notes go to records that are still waiting. They must change the waiting record itself,
    // so that its one write already carries the note.
    store.setNoteLater(second.id, QStringLiteral("replaced on the clipboard"));
    store.setNote(third.id, QStringLiteral("kept"));

    EXPECT_EQ(transcripts(store.load()), (QStringList {"third", "second", "first"}));
    EXPECT_EQ(store.load().front().note, QStringLiteral("kept"));
    // Even setNote, which is not one of the "later" calls, has written nothing here, because its
    // record is still in the queue.
    EXPECT_EQ(stored(), QStringList {"first"}) << "written on the calling thread";
    EXPECT_TRUE(store.waitsUnwritten(second.id));
    EXPECT_TRUE(store.waitsUnwritten(third.id));
    EXPECT_FALSE(store.writing().isFinished());

    // Has to come before waitForWrites, which would otherwise wait for a worker that waits for
    // this thread.
    release.release();
    store.waitForWrites();
    EXPECT_EQ(stored(), (QStringList {"first", "second", "third"}));
    EXPECT_FALSE(store.waitsUnwritten(second.id));
    // A new store has nothing in memory, so this proves the notes reached the disk. Newest first
    // puts "third" at 0 and "second" at 1.
    const DictationRecords read = HistoryStore(folder).load();
    EXPECT_EQ(read.at(1).note, QStringLiteral("replaced on the clipboard"));
    EXPECT_EQ(read.at(0).note, QStringLiteral("kept"));

    StoresWorker::pool().start([&release] { release.acquire(); });
    store.appendLater(record(QStringLiteral("fourth")));
    // The flush may block until the worker is free, so it gets its own thread and this one stays
    // able to release the worker. Whether it starts before or after the release, the record must
    // be on disk when it returns.
    QThread *flushing = QThread::create([this] { store.flush(); });
    flushing->start();
    release.release();
    ASSERT_TRUE(flushing->wait(30000));
    delete flushing;
    EXPECT_EQ(stored().size(), 4);
}

// Under "Off" nothing is held or written, and nothing is said to wait.
TEST_F(HistoryStoreTest, AppendLaterUnderOffKeepsNothing)
{
    store.setRetention(HistoryRetention::off);
    const DictationRecord r = record(QStringLiteral("secret"));
    // The record is discarded at the call and never enters the queue, so there is no moment at
    // which it counts as waiting.
    store.appendLater(r);
    store.waitForWrites();
    EXPECT_FALSE(store.waitsUnwritten(r.id));
    EXPECT_TRUE(store.load().isEmpty());
    EXPECT_FALSE(QFile::exists(store.fileURL()));
}

// A write holds its turn through the file work but not what a question about the history takes:
// while the worker is held inside its write, load, waitsUnwritten, writing and appendLater all
// return, and a load leaves temporary files alone (they may be the write's own). A record added
// meanwhile waits for the next write, which carries it once, and nothing is lost.
TEST_F(HistoryStoreTest, AWriteUnderWayHoldsNoQuestionAndTheNextWriteCarriesWhatCameMeanwhile)
{
    QSemaphore inside;
    QSemaphore release;
    std::atomic<int> writes = 0;
    // Runs on the writing thread in the middle of each write. One permit on "inside" tells the
    // test that a write has got this far, and the write then stays there until the test gives a
    // permit on "release".
    store.setInsideWrite([&] {
        ++writes;
        inside.release();
        release.acquire();
    });
    // However the test ends, no write stays held, and none calls back into this test.
    const auto unhold = qScopeGuard([&] {
        // Far more permits than there are writes, so none can block again. The hook is removed
        // only after the wait, since it refers to locals of this test; the guard is declared after
        // them and therefore runs before they are destroyed.
        release.release(1000);
        store.waitForWrites();
        store.setInsideWrite({});
    });
    const DictationRecord first = record(QStringLiteral("first"), 20);
    const DictationRecord second = record(QStringLiteral("second"), 10);
    const QString temporary = store.fileURL() + QStringLiteral(".aB3xY9");
    // Named like the leftover of a killed write. A load would delete it at any other time, which
    // is what makes it a probe for whether load knows that a write is under way.
    write(temporary, "maybe the write's own");
    store.appendLater(first);
    inside.acquire(); // the worker is inside its write of "first"

    // Asked on another thread, so that a question held by the write fails the test, not hangs it.
    std::unique_ptr<QThread> asking(QThread::create([&] {
        EXPECT_TRUE(store.waitsUnwritten(first.id));
        EXPECT_FALSE(store.writing().isFinished());
        EXPECT_EQ(transcripts(store.load()), QStringList {"first"});
        // Queued while the write of "first" is already under way. Load shows it at once, though
        // that write will not include it.
        store.appendLater(second);
        EXPECT_EQ(transcripts(store.load()), (QStringList {"second", "first"}));
    }));
    asking->start();
    const bool answered = asking->wait(QDeadlineTimer(60000));
    if (!answered) {
        // Lets the held write go so that a blocked question can return. The thread refers to
        // locals and has to be joined before the ASSERT below leaves the test.
        release.release(1000);
        asking->wait();
    }
    ASSERT_TRUE(answered) << "a question waited for the write";
    EXPECT_TRUE(QFile::exists(temporary));

    // The first write lands with "first" alone; the next one, held in turn, carries "second".
    release.release();
    // The second write can only get here once the first is done. It is held before its result
    // reaches the file, so the checks below see a settled state: "first" on disk and "second"
    // still waiting.
    inside.acquire();
    EXPECT_EQ(stored(), QStringList {"first"});
    EXPECT_FALSE(store.waitsUnwritten(first.id));
    EXPECT_TRUE(store.waitsUnwritten(second.id));
    release.release();
    store.waitForWrites();
    // Exactly two writes: "second" needed one of its own and was not written again after it.
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(stored(), (QStringList {"first", "second"}));
    EXPECT_FALSE(store.waitsUnwritten(second.id));
    EXPECT_EQ(transcripts(store.load()), (QStringList {"second", "first"}));
    EXPECT_FALSE(QFile::exists(temporary)) << "no write is under way now";
}
