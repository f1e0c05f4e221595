/*
 * Keeps voice recordings in one folder: a speaker id, a WAV file per recorded phrase and a
 * manifest with one JSON record per line. The constructor settles the speaker id, which then names
 * the clips and seeds the phrase order. save() and remove() change the WAV file first, then
 * rewrite the manifest from clips(). A manifest that could not be written is held in memory, and
 * clips() prefers it, so later changes build on it. exportTo() packs the folder into a zip that
 * replaces the target once complete.
 */
#include "VoiceLabStore.h"

#include "Speech/WAVFile.h"
#include "Store/HistoryStore.h"
#include "Store/SaveProblems.h"
#include "Support/Files.h"
#include "Support/JsonFields.h"
#include "Support/Logging.h"
#include "Support/SeededGenerator.h"
#include "Support/Text.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUuid>
#include <algorithm>
#include <functional>
#include <memory>

#include <archive.h>
#include <archive_entry.h>

namespace {

const QString speakerFileName = QStringLiteral("speaker.txt");
const QString manifestFileName = QStringLiteral("manifest.jsonl");
const QString phrasesResource = QStringLiteral(":/TesselCore/voicelab/phrases.jsonl");

// Bounds on what is read from the folder: an id is a short line, a manifest a few lines a phrase.
constexpr qint64 maxSpeakerFileSize = 4096;
constexpr qint64 maxManifestSize = 64 * 1024 * 1024;

// A name that, joined to the folder, names a file directly inside it.
bool isPlainFileName(const QString &name)
{
    // A "/" would lead into another folder, and a NUL would cut the path short, as system calls
    // take NUL-terminated strings.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/')
        && !name.contains(QChar(u'\0'));
}

std::optional<QString> decodeUtf8(const QByteArray &data)
{
    // Stateless makes a sequence cut off at the end of the data an error; otherwise the decoder
    // would hold it back, waiting for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The result can be shorter than the input, since one bad record does not cost the others.
template<typename T> QList<T> decodedLines(const QByteArray &data)
{
    QList<T> values;
    for (const Json &line : JsonCoding::decodeLines(data)) {
        try {
            values.append(line.get<T>());
        } catch (const std::exception &) {
            // Not a valid record: skipped, and gone at the next rewrite.
            Logging::warnGivenUp(lcLearning(), "A voice-lab record is unreadable and is skipped");
        }
    }
    return values;
}

// How the user is told what was not saved (SaveProblems).
const QString savedWhat = QStringLiteral("your voice-lab recordings");

QString newSpeakerID()
{
    // The first eight characters of a UUID are the hex digits before its first hyphen, so an id
    // looks like "speaker-3f2a91bc".
    return QStringLiteral("speaker-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
}

// The id stored in the folder, when it can serve in clip file names.
std::optional<QString> storedSpeakerID(const QString &path)
{
    // Each failure here ends the same way: with no id returned, the constructor draws a new one
    // and tries to write it over this file.
    const auto data = Files::read(path, nullptr, maxSpeakerFileSize);
    if (!data || data->isEmpty())
        return std::nullopt;
    const auto text = decodeUtf8(*data);
    if (!text)
        return std::nullopt;
    const QString id = Text::trimmed(*text);
    if (id.contains(u'/') || id.contains(QChar(u'\0')))
        return std::nullopt;
    return id;
}

// These deleters let unique_ptr release libarchive's handles on every path, exceptions included.
// Freeing a writer that was not closed closes it first, which may still call the write callback.
struct ArchiveWriteFree
{
    void operator()(archive *a) const { archive_write_free(a); }
};
struct ArchiveReadFree
{
    void operator()(archive *a) const { archive_read_free(a); }
};
struct ArchiveEntryFree
{
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};

// The callback through which libarchive delivers the finished bytes. A short write returns -1,
// which libarchive takes as a failure, so a full disk stops the export.
la_ssize_t writeToSaveFile(archive *, void *client, const void *buffer, size_t length)
{
    auto *file = static_cast<QSaveFile *>(client);
    const qint64 written = file->write(static_cast<const char *>(buffer), qint64(length));
    return written == qint64(length) ? la_ssize_t(written) : -1;
}

// A zip archive written to `output` from files on disk, as the disk shows them: symbolic links
// stay links. Failures throw what `fail` makes of the reason.
class FolderZip
{
public:
    using Fail = std::function<VoiceLabStore::Error(const QString &reason)>;

    // `output` stays the caller's and must outlive this object, because even the destructor may
    // write to it. If the constructor throws, the handles already made are freed by their
    // unique_ptr members.
    FolderZip(QSaveFile &output, Fail fail)
        : m_fail(std::move(fail)), m_zip(archive_write_new()), m_disk(archive_read_disk_new())
    {
        if (!m_zip || !m_disk)
            throw m_fail(QStringLiteral("out of memory"));
        archive_read_disk_set_symlink_physical(m_disk.get());
        // Lets the disk reader look up user and group names for the numeric ids it finds.
        archive_read_disk_set_standard_lookup(m_disk.get());
        check(archive_write_set_format_zip(m_zip.get()));
        check(
            archive_write_open2(m_zip.get(), &output, nullptr, writeToSaveFile, nullptr, nullptr));
    }

    // Adds the file or folder at `absolute` as `name` (its first part the archive's root).
    void add(const QString &absolute, const QString &name)
    {
        std::unique_ptr<archive_entry, ArchiveEntryFree> entry(archive_entry_new());
        const QByteArray source = QFile::encodeName(absolute);
        archive_entry_copy_sourcepath(entry.get(), source.constData());
        // With no descriptor (-1) and no stat data given, libarchive examines the source path
        // itself. Its status codes fall as severity rises, so below ARCHIVE_WARN means failure,
        // and mere warnings pass.
        if (archive_read_disk_entry_from_file(m_disk.get(), entry.get(), -1, nullptr)
            < ARCHIVE_WARN)
            throw m_fail(QString::fromUtf8(archive_error_string(m_disk.get())));
        const auto type = archive_entry_filetype(entry.get());
        // Tested before the file is opened, since opening a FIFO would wait for a writer. The
        // message leaves out the archive's root: "VoiceLab/sub/pipe" is reported as "sub/pipe".
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            throw VoiceLabStore::Error(VoiceLabStore::Error::Kind::notArchivable,
                                       name.section(u'/', 1));
        const bool isFolder = type == AE_IFDIR;
        // Zip marks a folder by the slash at the end of its name.
        archive_entry_copy_pathname(entry.get(),
                                    (name + (isFolder ? QStringLiteral("/") : QString())).toUtf8());
        check(archive_write_header(m_zip.get(), entry.get()));
        // Folders and links are complete with their header; just regular files have contents to
        // copy.
        if (archive_entry_filetype(entry.get()) != AE_IFREG)
            return;
        QFile file(absolute);
        if (!file.open(QIODevice::ReadOnly))
            throw m_fail(file.errorString());
        QByteArray buffer(1 << 16, Qt::Uninitialized);
        for (;;) {
            const qint64 got = file.read(buffer.data(), buffer.size());
            if (got < 0)
                throw m_fail(file.errorString());
            if (got == 0)
                break;
            // The call returns a byte count, not a status, so a short count is turned into a fatal
            // status to make check() throw with the writer's last error.
            if (archive_write_data(m_zip.get(), buffer.constData(), size_t(got)) != got)
                check(ARCHIVE_FATAL);
        }
    }

    // Writes the zip's central directory, without which the archive cannot be read. It must be
    // called explicitly before the output is committed: the deleter would close too, but drops the
    // result.
    void close() { check(archive_write_close(m_zip.get())); }

private:
    void check(int status) const
    {
        if (status < ARCHIVE_WARN)
            throw m_fail(QString::fromUtf8(archive_error_string(m_zip.get())));
    }

    Fail m_fail;
    std::unique_ptr<archive, ArchiveWriteFree> m_zip;
    std::unique_ptr<archive, ArchiveReadFree> m_disk;
};

} // namespace

VoiceLabStore::Error::Error(Kind kind, QString file, QString reason)
    : m_kind(kind), m_file(std::move(file)), m_reason(std::move(reason))
{ }

// The meaning of m_file depends on the kind: for notDeleted it is a comma-separated list. The
// reason is shown for fileNotWritten alone.
QString VoiceLabStore::Error::description() const
{
    switch (m_kind) {
    case Kind::fileWriteUnknown:
        return m_file.isEmpty() ? QStringLiteral("The file couldn’t be saved.")
                                : QStringLiteral("The file “%1” couldn’t be saved.").arg(m_file);
    case Kind::fileNotWritten:
        // Both values go into one arg() call, so a "%2" inside the file name is not taken for a
        // placeholder.
        return QStringLiteral("The file “%1” couldn’t be saved: %2.").arg(m_file, m_reason);
    case Kind::notAFileName:
        return QStringLiteral("“%1” cannot be used as a file name in the voice lab.").arg(m_file);
    case Kind::folderTarget:
        return QStringLiteral("“%1” is a folder. Choose a file name for the archive.").arg(m_file);
    case Kind::notDeleted:
        return QStringLiteral("These files are still in the folder: %1.").arg(m_file);
    case Kind::notArchivable:
        return QStringLiteral("“%1” in the voice-lab folder is neither a file nor a folder, so "
                              "it can’t go into the archive. Remove it and export again.")
            .arg(m_file);
    }
    return {};
}

TESSEL_JSON_FIELDS(VoiceLabStore::Phrase, id, mode, text)

QString VoiceLabStore::defaultDirectory()
{
    return QDir(HistoryStore::defaultDirectory()).filePath(QStringLiteral("VoiceLab"));
}

QList<VoiceLabStore::Phrase> VoiceLabStore::bundledPhrases()
{
    const auto data = Files::read(phrasesResource);
    if (!data)
        return {};
    return decodedLines<Phrase>(*data);
}

// cleanPath() drops a trailing slash, which exportTo() relies on: QFileInfo::fileName() is empty
// for a path ending in "/", and the archive's root would have no name.
VoiceLabStore::VoiceLabStore(const QString &directory, QList<Phrase> phrases)
    : m_directory(QDir::cleanPath(directory)), m_phrases(std::move(phrases))
{
    Files::ensureFolder(m_directory);
    const QString speakerPath = filePath(speakerFileName);
    if (const auto stored = storedSpeakerID(speakerPath)) {
        m_speaker = *stored;
        return;
    }
    // The new id serves this session even if it cannot be stored; m_speakerProblem then holds the
    // explanation.
    m_speaker = newSpeakerID();
    // Not opened for writing in place: with no reader at a FIFO there, that would wait for ever.
    if (!Files::writeAtomically(speakerPath, m_speaker.toUtf8()))
        m_speakerProblem
            = QStringLiteral("“%1” in the voice-lab folder can’t be written, so this session’s "
                             "recordings are saved as “%2” and the next session will use "
                             "another speaker name. Replace it with a plain file to keep one "
                             "name.")
                  .arg(speakerFileName, m_speaker);
}

// QDir::filePath() returns an absolute name unchanged, so names from phrases or the manifest must
// pass isPlainFileName() before they are used here.
QString VoiceLabStore::filePath(const QString &name) const
{
    return QDir(m_directory).filePath(name);
}

// Phrase "p12" gives "p12__speaker-3f2a91bc.wav". The phrase id is not checked here, so callers
// test the result before touching the disk.
QString VoiceLabStore::clipFileName(const Phrase &phrase) const
{
    return phrase.id + QStringLiteral("__") + m_speaker + QStringLiteral(".wav");
}

QList<AudioSubset::Clip> VoiceLabStore::clips() const
{
    // Until a write succeeds again, the list that could not be written is the newest one.
    if (m_unsavedManifest)
        return *m_unsavedManifest;
    // A manifest that does not exist yet reads as no clips.
    const auto data = Files::read(filePath(manifestFileName), nullptr, maxManifestSize);
    if (!data)
        return {};
    return decodedLines<AudioSubset::Clip>(*data);
}

QSet<QString> VoiceLabStore::recordedIDs() const
{
    // Goes by phrase alone, so a phrase recorded under another speaker name counts as recorded
    // too.
    QSet<QString> ids;
    for (const AudioSubset::Clip &clip : clips())
        ids.insert(clip.itemId);
    return ids;
}

QList<VoiceLabStore::Phrase> VoiceLabStore::remaining() const
{
    const QSet<QString> recorded = recordedIDs();
    SeededGenerator generator(m_speaker);
    QList<Phrase> order = m_phrases;
    // Shuffled in full before the recorded phrases are taken out, with a generator seeded by the
    // speaker. The order thus holds as recording goes on: C A D B becomes C D B once A is done,
    // whereas shuffling the shorter list could rearrange the rest.
    shuffle(order, generator);
    order.removeIf([&](const Phrase &p) { return recorded.contains(p.id); });
    return order;
}

AudioSubset::Clip VoiceLabStore::save(const std::vector<float> &samples, const Phrase &phrase)
{
    const QString fileName = clipFileName(phrase);
    if (!isPlainFileName(fileName))
        throw Error(Error::Kind::notAFileName, fileName);
    try {
        // The audio goes first, so the manifest does not gain an entry for a clip that failed to
        // be written.
        WAVFile::write(samples, filePath(fileName), sampleRate);
    } catch (const WAVFile::WriteError &e) {
        SaveProblems::shared().failed(savedWhat, e.reason());
        // Rethrown as it is, so callers of save() must expect WAVFile::WriteError as well as
        // Error.
        throw;
    }

    AudioSubset::Clip clip;
    clip.clipId = phrase.id + QStringLiteral("__") + m_speaker;
    clip.itemId = phrase.id;
    clip.voice = m_speaker;
    clip.file = fileName;
    clip.text = phrase.text;

    QList<AudioSubset::Clip> manifest = clips();
    // A phrase has one entry: recording it again replaces the old one and moves it to the end.
    manifest.removeIf([&](const AudioSubset::Clip &c) { return c.itemId == phrase.id; });
    manifest.append(clip);
    // If this throws, the WAV file is already on disk and the new entry lives on in
    // m_unsavedManifest.
    writeManifest(manifest);
    return clip;
}

void VoiceLabStore::remove(const Phrase &phrase)
{
    QList<AudioSubset::Clip> kept = clips();
    kept.removeIf([&](const AudioSubset::Clip &c) { return c.itemId == phrase.id; });
    const QString fileName = clipFileName(phrase);
    // A name that is not plain is never deleted, but its manifest entry still goes.
    if (isPlainFileName(fileName))
        QFile::remove(filePath(fileName));
    // Written even when no entry matched, which also gives a manifest that failed earlier another
    // try.
    writeManifest(kept);
}

void VoiceLabStore::deleteAll()
{
    // Recordings the manifest lost track of (a failed manifest write, an older version) are
    // deleted too: the user expects no recording to stay behind.
    QStringList names;
    // Read before m_unsavedManifest is dropped below, as that list may name clips the manifest on
    // disk does not.
    for (const AudioSubset::Clip &clip : clips()) {
        // A manifest entry naming anything but a file of this folder is not ours to delete.
        if (isPlainFileName(clip.file))
            names.append(clip.file);
    }
    const QDir folder(m_directory);
    // Name filters match regardless of case, so "TAKE.WAV" goes too.
    for (const QFileInfo &entry : folder.entryInfoList({QStringLiteral("*.wav")},
                                                       QDir::Files | QDir::Hidden | QDir::System)) {
        if (!entry.isDir())
            names.append(entry.fileName());
    }
    // Added last, so if the loop is cut short the list of recordings tends to outlast them.
    // Without removing duplicates, a clip found both in the manifest and in the folder would be
    // reported twice if it could not be deleted.
    names.append(manifestFileName);
    names.removeDuplicates();
    // Otherwise clips() would go on listing the deleted recordings from memory.
    m_unsavedManifest.reset();

    // One failure does not stop the rest: the loop tries each file, and the error names those that
    // remain.
    QStringList left;
    for (const QString &name : std::as_const(names)) {
        // exists() follows links and is false for a dangling one, so isSymLink() is needed to
        // notice a dangling link that could not be removed.
        const QString path = filePath(name);
        // A file already gone is deleted as far as the user is concerned.
        if (!QFile::remove(path) && (QFileInfo::exists(path) || QFileInfo(path).isSymLink()))
            left.append(name);
    }
    if (!left.isEmpty())
        throw Error(Error::Kind::notDeleted, left.join(QStringLiteral(", ")));
}

void VoiceLabStore::writeManifest(const QList<AudioSubset::Clip> &clips)
{
    // The whole text is built before the file is touched, so a clip that cannot be encoded leaves
    // the manifest on disk as it was.
    QByteArray text;
    for (const AudioSubset::Clip &clip : clips) {
        try {
            text += JsonCoding::encode(Json(clip), {.escapeSlashes = true});
        } catch (const Json::exception &e) {
            throw Error(Error::Kind::fileWriteUnknown, manifestFileName,
                        QString::fromUtf8(e.what()));
        }
        text += '\n';
    }
    if (const Files::WriteResult written = Files::writeAtomically(filePath(manifestFileName), text);
        !written) {
        // From here clips() returns this list instead of the older one on disk, until a write
        // succeeds or deleteAll() drops it.
        m_unsavedManifest = clips;
        SaveProblems::shared().failed(savedWhat, written.reason);
        throw Error(Error::Kind::fileNotWritten, manifestFileName, written.reason);
    }
    m_unsavedManifest.reset();
    SaveProblems::shared().saved(savedWhat);
}

void VoiceLabStore::exportTo(const QString &path) const
{
    // Made absolute so that it can be compared with the listed paths below.
    const QString target = QFileInfo(path).absoluteFilePath();
    if (QFileInfo(target).isDir())
        throw Error(Error::Kind::folderTarget, QFileInfo(target).fileName());
    const auto fail = [name = QFileInfo(target).fileName()](const QString &reason) {
        return Error(Error::Kind::fileWriteUnknown, name, reason);
    };
    if (!QFileInfo(m_directory).isDir())
        throw fail(QStringLiteral("the voice-lab folder is missing"));

    // Listed before the archive exists, so neither the old nor the new archive goes into it.
    QStringList paths;
    // Without the FollowSymlinks flag a linked folder is listed but not entered, in keeping with
    // links being stored as links.
    QDirIterator it(m_directory,
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entryPath = it.next();
        if (QFileInfo(entryPath).absoluteFilePath() != target)
            paths.append(entryPath);
    }
    // A path sorts before any longer path it begins, so each folder precedes its contents; the
    // order also no longer depends on how the file system lists entries.
    std::sort(paths.begin(), paths.end());

    const QDir folder(m_directory);
    const QString root = QFileInfo(m_directory).fileName();

    // An unfinished archive is never committed: the old file stays until the new one is whole.
    QSaveFile output(target);
    if (!output.open(QIODevice::WriteOnly))
        throw fail(output.errorString());

    // Declared after `output` and so destroyed before it, as the zip may still write while being
    // freed.
    FolderZip zip(output, fail);
    zip.add(m_directory, root);
    // Names inside the archive start at the folder's own name, for example
    // "VoiceLab/manifest.jsonl", so unpacking creates one folder.
    for (const QString &entryPath : paths)
        zip.add(entryPath, root + u'/' + folder.relativeFilePath(entryPath));
    // Has to come before commit(), since the end of the archive is written only now.
    zip.close();
    if (!output.commit())
        throw fail(output.errorString());
}
