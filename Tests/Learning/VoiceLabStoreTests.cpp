/*
 * Checks the store that keeps a speaker's recorded phrases in one folder: a WAV file for each
 * clip, a manifest with one JSON line per clip, and a file with the speaker's id. The tests work
 * on a real temporary folder and often change its files behind the store's back, then look at both
 * the store's answers and the bytes on disk. Saving writes the recording first and the manifest
 * second, and several tests depend on that order. Others make a step fail by putting a folder or a
 * pipe where a file should be, and check what is left. The last tests cover the bundled phrases,
 * their decoding and the default folder.
 */
#include "Learning/VoiceLabStore.h"
#include "Speech/WAVFile.h"
#include "Support/Files.h"
#include "Support/ZipEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

using Phrase = VoiceLabStore::Phrase;
using AudioSubset::Clip;

// Phrases p0 to p9. The slash in each text is there for the manifest test, which expects it to be
// escaped.
QList<Phrase> tenPhrases()
{
    QList<Phrase> phrases;
    for (int i = 0; i < 10; ++i)
        phrases.append({u"p%1"_qs.arg(i), u"dictate"_qs, u"Phrase %1 and/or more"_qs.arg(i)});
    return phrases;
}

// Keeps the order of the phrases, so a test can compare the order as well as the content.
QStringList ids(const QList<Phrase> &phrases)
{
    QStringList result;
    for (const Phrase &p : phrases)
        result.append(p.id);
    return result;
}

// Gives each test its own temporary directory, removed with the fixture. The store's folder lies
// two levels down and does not exist at first, so a test can see the store create it and can
// notice files that land above it.
class VoiceLabStoreTest : public ::testing::Test
{
protected:
    QTemporaryDir temp;
    // Built from the directory above, so it has to be declared after it.
    QString folder = temp.filePath(u"data/VoiceLab"_qs);

    QString path(const QString &name) const { return QDir(folder).filePath(name); }
    QByteArray contents(const QString &name) const
    {
        return Files::read(path(name)).value_or("<missing>");
    }
    // Creates the parent folders first, so a name may contain a subfolder. A failed assertion here
    // marks the test as failed but only leaves this helper, not the test.
    void writeFile(const QString &name, const QByteArray &data) const
    {
        QDir().mkpath(QFileInfo(path(name)).path());
        ASSERT_TRUE(Files::writeAtomically(path(name), data));
    }
    // A store whose speaker is `speaker`, set up through its file.
    std::unique_ptr<VoiceLabStore> storeFor(const QString &speaker,
                                            QList<Phrase> phrases = tenPhrases()) const
    {
        // Overwrites only the speaker file, so a second call in the same test opens the same
        // recordings under another id.
        QDir().mkpath(folder);
        QFile file(path(u"speaker.txt"_qs));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(speaker.toUtf8());
        // Closing writes out the buffered bytes, which must be on disk before the store below
        // reads them.
        file.close();
        return std::make_unique<VoiceLabStore>(folder, std::move(phrases));
    }
};

TEST_F(VoiceLabStoreTest, FreshFolderGetsAStableSpeakerID)
{
    const VoiceLabStore first(folder, tenPhrases());
    // A new id is "speaker-" and eight lower-case hexadecimal digits.
    EXPECT_TRUE(QRegularExpression(u"^speaker-[0-9a-f]{8}$"_qs).match(first.speaker()).hasMatch())
        << first.speaker().toStdString();
    EXPECT_EQ(contents(u"speaker.txt"_qs), first.speaker().toUtf8());
    struct stat info
    { };
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // Only the owner may enter the folder, as it holds recordings of a voice.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A second store on the same folder must read the id back and not make a new one.
    EXPECT_EQ(VoiceLabStore(folder, {}).speaker(), first.speaker());
    EXPECT_TRUE(first.clips().isEmpty());
    // Opening a store writes no manifest, and a missing one counts as an empty list of clips.
    EXPECT_FALSE(QFileInfo::exists(path(u"manifest.jsonl"_qs)));
}

TEST_F(VoiceLabStoreTest, SpeakerFileIsTrimmed)
{
    // White space at both ends goes, including the CR LF an editor may leave behind.
    EXPECT_EQ(storeFor(u"  anna-1\r\n"_qs)->speaker(), u"anna-1"_qs);
    // Only white space: an empty id, so clip ids end in "__".
    const auto blank = storeFor(u" \n"_qs);
    EXPECT_EQ(blank->speaker(), QString());
    EXPECT_EQ(blank->save({0.1f}, tenPhrases()[0]).clipId, u"p0__"_qs);
}

TEST_F(VoiceLabStoreTest, SpeakerIDThatWouldLeaveTheFolderIsReplaced)
{
    // The id becomes part of each clip's file name, so one with a slash or a NUL character cannot
    // be used.
    for (const QString &crafted : {u"../../escape"_qs, u"a/b"_qs, u"x\u0000y"_qs}) {
        const auto store = storeFor(crafted);
        EXPECT_TRUE(store->speaker().startsWith(u"speaker-"_qs)) << store->speaker().toStdString();
        // The new id also replaces the bad one on disk, or the next start would make yet another.
        EXPECT_EQ(contents(u"speaker.txt"_qs), store->speaker().toUtf8());
    }
    // Not UTF-8: unreadable, so a new id.
    writeFile(u"speaker.txt"_qs, "\xff\xfe");
    EXPECT_TRUE(VoiceLabStore(folder, {}).speaker().startsWith(u"speaker-"_qs));
}

TEST_F(VoiceLabStoreTest, ManifestIsWrittenWithSortedKeysAndEscapedSlashes)
{
    const auto store = storeFor(u"anna"_qs);
    const QList<Phrase> phrases = tenPhrases();
    const Clip clip = store->save({0.5f, -0.5f}, phrases[1]);
    // The clip id is the phrase id, two underscores and the speaker, and the file name adds ".wav"
    // to it. The text is copied into the clip.
    EXPECT_EQ(clip,
              (Clip {u"p1__anna"_qs, u"p1"_qs, u"anna"_qs, u"p1__anna.wav"_qs,
                     u"Phrase 1 and/or more"_qs}));
    store->save({0.5f}, phrases[2]);
    // The file is compared byte for byte: keys in alphabetical order, a slash written as \/, and a
    // line feed after each line, the last one included.
    EXPECT_EQ(
        contents(u"manifest.jsonl"_qs),
        R"({"clipId":"p1__anna","file":"p1__anna.wav","itemId":"p1","text":"Phrase 1 and\/or more","voice":"anna"})"
        "\n"
        R"({"clipId":"p2__anna","file":"p2__anna.wav","itemId":"p2","text":"Phrase 2 and\/or more","voice":"anna"})"
        "\n");
    // A 44-byte WAV header and two samples of two bytes each.
    EXPECT_EQ(contents(u"p1__anna.wav"_qs).size(), 44 + 4);
    EXPECT_EQ(store->clips().size(), 2);
    EXPECT_EQ(store->clips()[0], clip);
    EXPECT_EQ(store->recordedIDs(), (QSet<QString> {u"p1"_qs, u"p2"_qs}));
}

TEST_F(VoiceLabStoreTest, SavingAgainReplacesTheClipAndMovesItLast)
{
    const auto store = storeFor(u"anna"_qs);
    const QList<Phrase> phrases = tenPhrases();
    store->save({0.1f}, phrases[3]);
    store->save({0.1f}, phrases[4]);
    // A clip of the same phrase by another voice goes too.
    const QByteArray other
        = R"({"clipId":"p3__bob","file":"p3__bob.wav","itemId":"p3","text":"t","voice":"bob"})";
    // Changes the file while the store is open; the store has to read the manifest again when it
    // saves, or it would not see this line.
    writeFile(u"manifest.jsonl"_qs, contents(u"manifest.jsonl"_qs) + other + "\n");
    store->save(std::vector<float>(100, 0.2f), phrases[3]);
    QStringList clipIds;
    for (const Clip &c : store->clips())
        clipIds.append(c.clipId);
    // Both p3 lines are gone, since a save drops each entry with the same phrase id whoever spoke
    // it. The new entry goes to the end, after p4.
    EXPECT_EQ(clipIds, (QStringList {u"p4__anna"_qs, u"p3__anna"_qs}));
    // The longer recording has replaced the old file: 100 samples take 200 bytes after the header.
    EXPECT_EQ(contents(u"p3__anna.wav"_qs).size(), 44 + 200);
}

TEST_F(VoiceLabStoreTest, RemoveDeletesTheClipAndAnEmptyManifestIsEmpty)
{
    const auto store = storeFor(u"anna"_qs);
    const QList<Phrase> phrases = tenPhrases();
    store->save({0.1f}, phrases[0]);
    store->remove(phrases[0]);
    EXPECT_FALSE(QFileInfo::exists(path(u"p0__anna.wav"_qs)));
    // The manifest is still there with no content; had it been deleted, this would read
    // "<missing>".
    EXPECT_EQ(contents(u"manifest.jsonl"_qs), QByteArray());
    EXPECT_NO_THROW(store->remove(phrases[5])); // nothing to delete
    EXPECT_TRUE(store->clips().isEmpty());
}

TEST_F(VoiceLabStoreTest, BadManifestLinesAreSkippedAndDropped)
{
    const auto store = storeFor(u"anna"_qs);
    // Five cases: a good line with an unknown key and a CR LF ending, a blank line, a line without
    // "voice", one that is not JSON, and one whose text is a number. Only the first gives a clip,
    // and the bad lines raise no error.
    writeFile(u"manifest.jsonl"_qs,
              R"({"clipId":"a","file":"a.wav","itemId":"p7","text":"t","voice":"v","extra":1})"
              "\r\n\n"
              R"({"clipId":"b","file":"b.wav","itemId":"p8","text":"t"})"
              "\nnot json\n"
              R"({"clipId":"c","file":"c.wav","itemId":"p9","text":5,"voice":"v"})");
    ASSERT_EQ(store->clips().size(), 1);
    EXPECT_EQ(store->clips()[0].clipId, u"a"_qs);
    store->save({0.1f}, tenPhrases()[0]);
    // Saving writes the manifest anew from the clips it could read, so it holds the old p7 line
    // and the new p0 line; the bad lines are lost for good.
    EXPECT_EQ(contents(u"manifest.jsonl"_qs).count('\n'), 2);
    EXPECT_EQ(store->recordedIDs(), (QSet<QString> {u"p7"_qs, u"p0"_qs}));
}

TEST_F(VoiceLabStoreTest, RemainingFollowsTheSpeakersOwnOrder)
{
    const auto store = storeFor(u"speaker-1a2b3c4d"_qs);
    // The order follows from the speaker id alone, so it can be written down here. A change in how
    // it is worked out would shuffle the phrases of people who have already begun recording, and
    // this list would show it.
    const QStringList order {u"p4"_qs, u"p5"_qs, u"p8"_qs, u"p7"_qs, u"p9"_qs,
                             u"p1"_qs, u"p6"_qs, u"p0"_qs, u"p2"_qs, u"p3"_qs};
    EXPECT_EQ(ids(store->remaining()), order);
    store->save({0.1f}, tenPhrases()[8]);
    store->save({0.1f}, tenPhrases()[0]);
    QStringList rest = order;
    // Recorded phrases drop out and the others keep their places, so the order is not drawn again
    // after each save.
    rest.removeAll(u"p8"_qs);
    rest.removeAll(u"p0"_qs);
    EXPECT_EQ(ids(store->remaining()), rest);

    // Another id in the same folder leads to a different order.
    EXPECT_NE(ids(storeFor(u"speaker-00000000"_qs)->remaining()), ids(store->remaining()));
}

// Every recording goes, also those the manifest no longer lists; other files stay.
TEST_F(VoiceLabStoreTest, DeleteAllRemovesEveryRecordingOfTheFolder)
{
    const auto store = storeFor(u"anna"_qs);
    const QStringList before = ids(store->remaining());
    store->save({0.1f}, tenPhrases()[1]);
    store->save({0.1f}, tenPhrases()[2]);
    // Three recordings the manifest does not know: one by another speaker, one with an upper-case
    // ending and one hidden file. They must be found by looking through the folder.
    writeFile(u"p7__bert.wav"_qs, "unlisted");
    writeFile(u"TAKE.WAV"_qs, "unlisted");
    writeFile(u".hidden.wav"_qs, "unlisted");
    writeFile(u"notes.txt"_qs, "mine");
    // Only the folder's own level is cleared, so a WAV file in a subfolder stays.
    writeFile(u"sub/kept.wav"_qs, "in a subfolder");
    store->deleteAll();
    // Hidden entries are listed too, or a leftover ".hidden.wav" would go unnoticed. The manifest
    // is gone as well.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList {u"notes.txt"_qs, u"speaker.txt"_qs, u"sub"_qs}));
    EXPECT_EQ(contents(u"notes.txt"_qs), "mine");
    EXPECT_EQ(contents(u"speaker.txt"_qs), "anna");
    EXPECT_EQ(contents(u"sub/kept.wav"_qs), "in a subfolder");
    EXPECT_TRUE(store->clips().isEmpty());
    // With the speaker file kept, the id is unchanged, and all phrases are back in their first
    // order.
    EXPECT_EQ(ids(store->remaining()), before);
    EXPECT_NO_THROW(store->deleteAll()); // nothing left to delete is no failure
}

// What cannot be deleted is named after everything else is gone.
TEST_F(VoiceLabStoreTest, DeleteAllReportsWhatItCouldNotDelete)
{
    const auto store = storeFor(u"anna"_qs);
    store->save({0.1f}, tenPhrases()[1]);
    store->save({0.1f}, tenPhrases()[2]);
    // A folder where a listed clip should be cannot be removed as a file, even by root.
    QFile::remove(path(u"p1__anna.wav"_qs));
    // Makes "p1__anna.wav" a folder with a file in it, under the very name the manifest lists.
    writeFile(u"p1__anna.wav/inside"_qs, "x");
    writeFile(u"unlisted.wav"_qs, "x");
    try {
        store->deleteAll();
        // Reached only if nothing was thrown; the checks in the handler would otherwise be passed
        // over in silence.
        FAIL() << "no error";
    } catch (const VoiceLabStore::Error &e) {
        EXPECT_EQ(e.kind(), VoiceLabStore::Error::Kind::notDeleted);
        // The error carries the bare file name, and its description names it for the user.
        EXPECT_EQ(e.file(), u"p1__anna.wav"_qs);
        EXPECT_EQ(e.description(), u"These files are still in the folder: p1__anna.wav."_qs);
    }
    // The failure with p1 stops nothing: the other listed clip, the unlisted recording and the
    // manifest itself are gone.
    EXPECT_FALSE(QFileInfo::exists(path(u"p2__anna.wav"_qs)));
    EXPECT_FALSE(QFileInfo::exists(path(u"unlisted.wav"_qs)));
    EXPECT_FALSE(QFileInfo::exists(path(u"manifest.jsonl"_qs)));
}

// A crafted manifest must not reach files outside the folder.
TEST_F(VoiceLabStoreTest, DeleteAllIgnoresNamesOutsideTheFolder)
{
    const auto store = storeFor(u"anna"_qs);
    // Lies one level above the store's folder, just where "../keep.txt" in the manifest leads.
    const QString outside = temp.filePath(u"data/keep.txt"_qs);
    const QString absolute = temp.filePath(u"absolute.txt"_qs);
    ASSERT_TRUE(Files::writeAtomically(outside, "keep"));
    ASSERT_TRUE(Files::writeAtomically(absolute, "keep"));
    QByteArray manifest;
    // Ways for a name to point elsewhere: up to the parent, by an absolute path, or to the folder
    // itself and the one above it.
    for (const QString &file : {u"../keep.txt"_qs, absolute, u"."_qs, u".."_qs, u""_qs}) {
        manifest += JsonCoding::encode(Json(Clip {u"x"_qs, u"y"_qs, u"v"_qs, file, u"t"_qs}));
        manifest += '\n';
    }
    writeFile(u"manifest.jsonl"_qs, manifest);
    // Reading the manifest lets these names through, so it is the deletion that has to reject
    // them.
    ASSERT_EQ(store->clips().size(), 5);
    store->deleteAll();
    EXPECT_EQ(Files::read(outside), QByteArray("keep"));
    EXPECT_EQ(Files::read(absolute), QByteArray("keep"));
    // An entry named "." must not take the folder itself away.
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_FALSE(QFileInfo::exists(path(u"manifest.jsonl"_qs)));
}

TEST_F(VoiceLabStoreTest, PhraseIDThatIsNoFileNameIsRefused)
{
    const auto store = storeFor(u"anna"_qs);
    try {
        // The phrase id is the first part of the file name; joined to the folder, this one would
        // lead two levels up, into the temporary directory.
        store->save({0.1f}, Phrase {u"../../p"_qs, u"dictate"_qs, u"t"_qs});
        FAIL() << "no error";
    } catch (const VoiceLabStore::Error &e) {
        EXPECT_EQ(e.kind(), VoiceLabStore::Error::Kind::notAFileName);
    }
    // Removing the same phrase is no error, since no clip can exist under such an id.
    EXPECT_NO_THROW(store->remove(Phrase {u"../../p"_qs, u"dictate"_qs, u"t"_qs}));
    // Nothing has been written beside the "data" folder.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList {u"data"_qs});
}

TEST_F(VoiceLabStoreTest, WriteErrorsReachTheCaller)
{
    const auto store = storeFor(u"anna"_qs);
    const QList<Phrase> phrases = tenPhrases();
    store->save({0.1f}, phrases[0]);

    // The clip cannot be written: nothing else changes.
    QDir().mkpath(path(u"p1__anna.wav"_qs));
    // A folder already has the clip's name, so the recording fails before the manifest is touched.
    // The error is the WAV writer's own type, which a caller has to catch apart from the store's.
    EXPECT_THROW(store->save({0.1f}, phrases[1]), WAVFile::WriteError);
    EXPECT_EQ(store->recordedIDs(), QSet<QString> {u"p0"_qs});

    // The manifest cannot be written: the new clip stays on disk, and the error says why.
    QFile::remove(path(u"manifest.jsonl"_qs));
    // A folder in the manifest's place makes the second step of saving fail after the first has
    // succeeded.
    QDir().mkpath(path(u"manifest.jsonl"_qs));
    try {
        store->save({0.1f}, phrases[2]);
        FAIL() << "no error";
    } catch (const VoiceLabStore::Error &e) {
        EXPECT_EQ(e.kind(), VoiceLabStore::Error::Kind::fileNotWritten);
        EXPECT_EQ(e.description(),
                  u"The file “manifest.jsonl” couldn’t be saved: Not a regular file."_qs);
    }
    EXPECT_TRUE(QFileInfo(path(u"p2__anna.wav"_qs)).isFile());
    // Removing a clip has to rewrite the manifest too, so it meets the same obstacle.
    EXPECT_THROW(store->remove(phrases[0]), VoiceLabStore::Error);
}

TEST_F(VoiceLabStoreTest, ExportZipsTheFolderItself)
{
    const auto store = storeFor(u"anna"_qs);
    store->save({0.5f}, tenPhrases()[0]);
    writeFile(u"sub/notes.txt"_qs, "x");
    const QString target = temp.filePath(u"voicelab.zip"_qs);
    // An archive of that name already exists, and a successful export replaces it.
    ASSERT_TRUE(Files::writeAtomically(target, "an older export"));

    store->exportTo(target);
    const auto entries = zipEntries(target);
    // The entries start with the folder's own name, so unpacking gives one folder. Subfolders and
    // their files are included.
    EXPECT_EQ(entries.keys(),
              (QStringList {u"VoiceLab/"_qs, u"VoiceLab/manifest.jsonl"_qs,
                            u"VoiceLab/p0__anna.wav"_qs, u"VoiceLab/speaker.txt"_qs,
                            u"VoiceLab/sub/"_qs, u"VoiceLab/sub/notes.txt"_qs}));
    EXPECT_EQ(entries.value(u"VoiceLab/p0__anna.wav"_qs), contents(u"p0__anna.wav"_qs));
    EXPECT_EQ(entries.value(u"VoiceLab/manifest.jsonl"_qs), contents(u"manifest.jsonl"_qs));
    EXPECT_EQ(entries.value(u"VoiceLab/speaker.txt"_qs), "anna");
    // The archive is the only file beside the data folder, so no temporary file is left behind.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files), QStringList {u"voicelab.zip"_qs});
}

TEST_F(VoiceLabStoreTest, ExportIntoTheFolderLeavesTheArchiveOut)
{
    const auto store = storeFor(u"anna"_qs);
    const QString target = path(u"export.zip"_qs);
    store->exportTo(target);
    // On the second run the first archive already lies in the folder, and it must not be packed
    // into its successor.
    store->exportTo(target);
    EXPECT_EQ(zipEntries(target).keys(),
              (QStringList {u"VoiceLab/"_qs, u"VoiceLab/speaker.txt"_qs}));
}

TEST_F(VoiceLabStoreTest, ExportRefusesAFolderAndKeepsTheOldFileOnFailure)
{
    const auto store = storeFor(u"anna"_qs);
    const QString folderTarget = temp.filePath(u"precious"_qs);
    QDir().mkpath(folderTarget);
    ASSERT_TRUE(Files::writeAtomically(folderTarget + u"/keep.txt"_qs, "keep"));
    try {
        // A folder as target is refused before anything in it is touched; replacing it would
        // destroy its content.
        store->exportTo(folderTarget);
        FAIL() << "no error";
    } catch (const VoiceLabStore::Error &e) {
        EXPECT_EQ(e.kind(), VoiceLabStore::Error::Kind::folderTarget);
    }
    EXPECT_EQ(Files::read(folderTarget + u"/keep.txt"_qs), QByteArray("keep"));

    const QString target = temp.filePath(u"old.zip"_qs);
    ASSERT_TRUE(Files::writeAtomically(target, "old"));
    // Without the source folder there is nothing to pack, so the export fails although the target
    // could be written.
    QDir(folder).removeRecursively();
    try {
        store->exportTo(target);
        FAIL() << "no error";
    } catch (const VoiceLabStore::Error &e) {
        EXPECT_EQ(e.kind(), VoiceLabStore::Error::Kind::fileWriteUnknown);
        EXPECT_EQ(e.description(), u"The file “old.zip” couldn’t be saved."_qs);
    }
    // The old archive survives, so it may be replaced only once the new one is complete.
    EXPECT_EQ(Files::read(target), QByteArray("old"));
    // The store creates its own folder but not the target's, so an export into a missing directory
    // fails.
    EXPECT_THROW(VoiceLabStore(temp.filePath(u"other"_qs), {})
                     .exportTo(temp.filePath(u"no/such/folder/x.zip"_qs)),
                 VoiceLabStore::Error);
}

// Something a zip cannot hold is named, and the old archive stays.
TEST_F(VoiceLabStoreTest, ExportNamesAFifoInTheFolderAndKeepsTheOldArchive)
{
    const auto store = storeFor(u"anna"_qs);
    QDir().mkpath(path(u"sub"_qs));
    // Opening a pipe to read it would normally block until somebody writes to it, so the export
    // must check what an entry is before it opens it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(u"sub/pipe"_qs)).constData(), 0600), 0);
    const QString target = temp.filePath(u"old.zip"_qs);
    ASSERT_TRUE(Files::writeAtomically(target, "old"));
    try {
        store->exportTo(target);
        FAIL() << "no error";
    } catch (const VoiceLabStore::Error &e) {
        EXPECT_EQ(e.kind(), VoiceLabStore::Error::Kind::notArchivable);
        // The path is given relative to the store's folder, so the user can find the entry even in
        // a subfolder.
        EXPECT_EQ(e.description(),
                  u"“sub/pipe” in the voice-lab folder is neither a file nor a folder, so it "
                  "can’t go into the archive. Remove it and export again."_qs);
    }
    EXPECT_EQ(Files::read(target), QByteArray("old"));
}

// A "speaker.txt" that cannot hold the id: the store says so once opened, naming the id it uses.
TEST_F(VoiceLabStoreTest, ASpeakerFileThatIsAFifoIsReported)
{
    // With a readable speaker file there is no problem to report.
    EXPECT_FALSE(storeFor(u"anna"_qs)->speakerProblem());
    ASSERT_TRUE(QFile::remove(path(u"speaker.txt"_qs)));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(u"speaker.txt"_qs)).constData(), 0600), 0);
    // The constructor must neither hang on the pipe nor throw: the store opens with an id it
    // cannot keep.
    const VoiceLabStore store(folder, tenPhrases());
    ASSERT_TRUE(store.speakerProblem());
    // The user needs the id itself, because it cannot be read back from the file at the next
    // start.
    EXPECT_TRUE(store.speakerProblem()->contains(store.speaker()));
    EXPECT_TRUE(store.speakerProblem()->contains(u"speaker.txt"_qs));
}

TEST(VoiceLabPhrases, BundledPhrasesAreComplete)
{
    const QList<Phrase> phrases = VoiceLabStore::bundledPhrases();
    ASSERT_GE(phrases.size(), 20);
    QSet<QString> seen;
    // These are the conditions the store relies on: an id with a slash would be refused when
    // saving, and with two phrases of the same id, recording one would replace the other.
    for (const Phrase &p : phrases) {
        EXPECT_FALSE(p.text.trimmed().isEmpty());
        EXPECT_TRUE(QStringList({u"dictate"_qs, u"equation"_qs, u"auto"_qs}).contains(p.mode));
        EXPECT_FALSE(p.id.contains(u'/'));
        EXPECT_FALSE(seen.contains(p.id)) << p.id.toStdString();
        seen.insert(p.id);
    }
}

TEST(VoiceLabPhrases, DecodingNeedsAllThreeFields)
{
    // An unknown key such as "note" is ignored, while a missing field or one of the wrong type
    // below throws.
    const Phrase p = Json::parse(R"({"id":"a","mode":"auto","text":"t","note":1})").get<Phrase>();
    EXPECT_EQ(p, (Phrase {u"a"_qs, u"auto"_qs, u"t"_qs}));
    EXPECT_THROW(Json::parse(R"({"id":"a","text":"t"})").get<Phrase>(), DecodingError);
    EXPECT_THROW(Json::parse(R"({"id":"a","mode":1,"text":"t"})").get<Phrase>(), DecodingError);
    // A clip is just as strict: this one lacks only "text".
    EXPECT_THROW(Json::parse(R"({"clipId":"a","itemId":"b","voice":"c","file":"d"})").get<Clip>(),
                 DecodingError);
}

TEST(VoiceLabDirectory, LivesInTheDataFolder)
{
    // The variable belongs to the whole process, so its old value is kept and put back for the
    // tests that follow.
    const QByteArray saved = qgetenv("PARLO_DATA_DIR");
    qputenv("PARLO_DATA_DIR", "/tmp/parlo-data");
    // An expectation and not an assertion, since an assertion would leave the test before the
    // variable is restored.
    EXPECT_EQ(VoiceLabStore::defaultDirectory(), u"/tmp/parlo-data/VoiceLab"_qs);
    // Null means the variable was not set at all, which differs from being set to an empty value,
    // so it is removed again.
    if (saved.isNull())
        qunsetenv("PARLO_DATA_DIR");
    else
        qputenv("PARLO_DATA_DIR", saved);
}

} // namespace
