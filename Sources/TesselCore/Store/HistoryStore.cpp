#include "HistoryStore.h"

#include "SaveProblems.h"
#include "Support/Files.h"
#include "Tessel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A record holds one dictation's texts, far below this; a longer line is skipped undecoded
// (decoding one costs several times its size in memory and time).
constexpr qsizetype maxRecordBytes = 1 << 20;
// Room for `limit` records of that size, and more.
constexpr qint64 maxFileBytes = 256 << 20;

struct Reading
{
    DictationRecords records;
    qsizetype unreadable = 0; // lines that are not records
    bool refused = false; // something is at the path but it could not be read at all
};

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The text without its lines longer than the cap, which are counted in `dropped`; the text
// itself when it has none.
QByteArray withoutOversizedLines(const QByteArray &text, qsizetype &dropped)
{
    dropped = 0;
    QByteArray kept;
    qsizetype start = 0, keptUpTo = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && !isLineBreak(text.at(i)))
            continue;
        if (i - start > maxRecordBytes) {
            kept += QByteArrayView(text).sliced(keptUpTo, start - keptUpTo);
            keptUpTo = std::min(i + 1, n);
            ++dropped;
        }
        start = i + 1;
    }
    if (dropped == 0)
        return text;
    kept += QByteArrayView(text).sliced(keptUpTo);
    return kept;
}

// Lines that are not records are skipped.
Reading readFile(const QString &path)
{
    const auto data = Files::read(path, nullptr, maxFileBytes);
    if (!data)
        return {.refused = QFileInfo::exists(path) || QFileInfo(path).isSymLink()};
    qsizetype oversized = 0;
    const QByteArray text = withoutOversizedLines(*data, oversized);
    qsizetype unreadable = 0;
    DictationRecords records;
    for (const Json &value : JsonCoding::decodeLines(text, &unreadable)) {
        try {
            records.append(value.get<DictationRecord>());
        } catch (const std::exception &) {
            ++unreadable;
        }
    }
    return {records, unreadable + oversized, false};
}

DictationRecords readLines(const QString &path)
{
    return readFile(path).records;
}

// A rewrite keeps only the records that were read; a file with lines that could not be read is
// copied aside before it is rewritten, so that whatever they held can still be recovered, and
// what could not be read at all (too large, not a regular file) is moved aside unopened.
void keepAsideBeforeRewrite(const QString &path, const Reading &reading)
{
    if (reading.unreadable == 0 && !reading.refused)
        return;
    QString aside = path + QStringLiteral(".unreadable");
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".unreadable-") + QString::number(n);
    if (reading.refused) {
        QFile::rename(path, aside);
        return;
    }
    if (QFile::copy(path, aside))
        QFile::setPermissions(aside, Files::privateFile);
}

DictationRecords readForRewrite(const QString &path)
{
    Reading reading = readFile(path);
    keepAsideBeforeRewrite(path, reading);
    return std::move(reading.records);
}

std::optional<QByteArray> encodedLine(const DictationRecord &record)
{
    return JSONEncoder::lines(Json(record));
}

Files::WriteResult writeLines(const QString &path, const DictationRecords &records)
{
    QByteArray text;
    for (const DictationRecord &record : records) {
        if (const auto line = encodedLine(record)) {
            text += *line;
            text += '\n';
        }
    }
    if (text.isEmpty())
        text = "\n";
    return Files::writeAtomically(path, text);
}

Files::WriteResult writeFeedback(const QString &path, const DictationRecords &records)
{
    if (records.isEmpty()) {
        QFile::remove(path);
        return {};
    }
    return writeLines(path, records);
}

Files::WriteResult systemFailure()
{
    return {QString::fromLocal8Bit(::strerror(errno)), errno};
}

// Appends in place. A file that does not end with a line break (cut short by a crash) gets one
// first, so that the new line does not merge into its last one. A line that cannot be written
// whole is cut off again, so the file stays as it was.
Files::WriteResult appendLine(const QString &path, const QByteArray &line)
{
    // Only onto a regular file: a FIFO there would take the line and could hold the write.
    if (const auto reason = Files::unreadableReason(path, std::numeric_limits<qint64>::max()))
        return {*reason, 0};
    const QByteArray name = QFile::encodeName(path);
    const bool existed = QFileInfo::exists(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return systemFailure();
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat info
    { };
    if (::fstat(fd, &info) != 0)
        return systemFailure();
    const off_t size = info.st_size;
    QByteArray text = line;
    if (size > 0) {
        char last = 0;
        if (::pread(fd, &last, 1, size - 1) != 1)
            return systemFailure();
        if (last != '\n' && last != '\r')
            text.prepend('\n');
    }
    const auto undo = [&](Files::WriteResult failed) {
        if (existed)
            ::ftruncate(fd, size);
        else
            ::unlink(name.constData());
        return failed;
    };
    for (qsizetype done = 0; done < text.size();) {
        const ssize_t written
            = ::pwrite(fd, text.constData() + done, size_t(text.size() - done), size + done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return undo(written < 0 ? systemFailure() : Files::WriteResult {::strerror(EIO), EIO});
        done += written;
    }
    if (::fsync(fd) != 0)
        return undo(systemFailure());
    return {};
}

} // namespace

QString HistoryStore::defaultDirectory()
{
    const QString overridden = qEnvironmentVariable("PARLO_DATA_DIR");
    if (!overridden.isEmpty())
        return overridden;
    return QDir(Files::applicationSupportFolder()).filePath(Tessel::name);
}

HistoryStore::HistoryStore(const QString &directory)
    : m_directory(directory), m_fileURL(QDir(directory).filePath(QStringLiteral("history.jsonl"))),
      m_feedbackURL(QDir(directory).filePath(QStringLiteral("feedback.jsonl")))
{
    Files::ensureFolder(directory);
}

HistoryRetention HistoryStore::retention() const
{
    QMutexLocker locker(&m_lock);
    return m_retention;
}

void HistoryStore::setRetention(HistoryRetention retention)
{
    QMutexLocker locker(&m_lock);
    m_retention = retention;
}

namespace {

const QString historyName = QStringLiteral("your history");
const QString feedbackName = QStringLiteral("the results you marked wrong");

} // namespace

// The file's records with the ones this store could not write yet laid over them: a changed
// record in its place, a new one at the end.
DictationRecords HistoryStore::withUnsaved(DictationRecords records) const
{
    for (const DictationRecord &unsaved : m_unsaved) {
        const auto same
            = std::find_if(records.begin(), records.end(),
                           [&](const DictationRecord &r) { return r.id == unsaved.id; });
        if (same != records.end())
            *same = unsaved;
        else
            records.append(unsaved);
    }
    return records;
}

bool HistoryStore::saveHistory(const DictationRecords &records, const DictationRecords &changed)
{
    if (const Files::WriteResult written = writeLines(m_fileURL, records); !written) {
        for (const DictationRecord &record : changed) {
            m_unsaved.removeIf([&](const DictationRecord &r) { return r.id == record.id; });
            m_unsaved.append(record);
        }
        SaveProblems::shared().failed(historyName, written.reason);
        return false;
    }
    m_unsaved.clear();
    SaveProblems::shared().saved(historyName);
    return true;
}

void HistoryStore::saveFeedback(const std::function<Files::WriteResult()> &write)
{
    if (const Files::WriteResult written = write(); !written) {
        SaveProblems::shared().failed(feedbackName, written.reason);
        return;
    }
    SaveProblems::shared().saved(feedbackName);
}

// Lines for the feedback file that could not be added earlier go first, in their order.
void HistoryStore::appendFeedback(const std::optional<QByteArray> &line)
{
    if (line)
        m_unsavedFeedback.append(*line + '\n');
    if (m_unsavedFeedback.isEmpty())
        return;
    saveFeedback([&]() -> Files::WriteResult {
        while (!m_unsavedFeedback.isEmpty()) {
            if (const Files::WriteResult written
                = appendLine(m_feedbackURL, m_unsavedFeedback.first());
                !written)
                return written;
            m_unsavedFeedback.removeFirst();
        }
        return {};
    });
}

DictationRecords HistoryStore::load() const
{
    QMutexLocker locker(&m_lock);
    const Files::FolderLock folderLock(m_directory);
    // Temporary files of a write that was killed half-way; no write runs while the lock is held.
    Files::removeLeftoverTemporaries(m_fileURL);
    Files::removeLeftoverTemporaries(m_feedbackURL);
    DictationRecords records = kept(m_retention, withUnsaved(readLines(m_fileURL)),
                                    QDateTime::currentDateTimeUtc(), limit);
    std::reverse(records.begin(), records.end());
    return records;
}

void HistoryStore::append(const DictationRecord &record)
{
    QMutexLocker locker(&m_lock);
    if (m_retention == HistoryRetention::off)
        return;
    const Files::FolderLock folderLock(m_directory);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    DictationRecords records = withUnsaved(readForRewrite(m_fileURL));
    records.append(record);
    saveHistory(kept(m_retention, records, now, limit), {record});
    appendFeedback(std::nullopt);

    if (m_retention != HistoryRetention::last200) {
        const Reading feedback = readFile(m_feedbackURL);
        const DictationRecords remaining = kept(m_retention, feedback.records, now);
        if (remaining.size() < feedback.records.size()) {
            keepAsideBeforeRewrite(m_feedbackURL, feedback);
            saveFeedback([&] { return writeFeedback(m_feedbackURL, remaining); });
        }
    }
}

void HistoryStore::savePending()
{
    QMutexLocker locker(&m_lock);
    if (m_unsaved.isEmpty() && m_unsavedFeedback.isEmpty())
        return;
    const Files::FolderLock folderLock(m_directory);
    if (!m_unsaved.isEmpty()) {
        // A copy: a failed write lays the changed records over m_unsaved again.
        const DictationRecords waiting = m_unsaved;
        const DictationRecords records = withUnsaved(readForRewrite(m_fileURL));
        saveHistory(kept(m_retention, records, QDateTime::currentDateTimeUtc(), limit), waiting);
    }
    appendFeedback(std::nullopt);
}

void HistoryStore::markWrong(const QUuid &id)
{
    QMutexLocker locker(&m_lock);
    const Files::FolderLock folderLock(m_directory);
    Reading reading = readFile(m_fileURL);
    DictationRecords records = withUnsaved(reading.records);
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const DictationRecord &r) { return r.id == id; });
    if (found == records.end())
        return;
    keepAsideBeforeRewrite(m_fileURL, reading);
    found->markedWrong = true;
    const DictationRecord marked = *found;
    saveHistory(records, {marked});
    appendFeedback(encodedLine(marked));
}

void HistoryStore::setNote(const QUuid &id, const std::optional<QString> &note)
{
    QMutexLocker locker(&m_lock);
    const Files::FolderLock folderLock(m_directory);
    Reading reading = readFile(m_fileURL);
    DictationRecords &records = reading.records;
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const DictationRecord &r) { return r.id == id; });
    if (found == records.end() || found->note == note)
        return;
    keepAsideBeforeRewrite(m_fileURL, reading);
    found->note = note;
    writeLines(m_fileURL, records);
}

void HistoryStore::removeAll()
{
    QMutexLocker locker(&m_lock);
    const Files::FolderLock folderLock(m_directory);
    m_unsaved.clear();
    m_unsavedFeedback.clear();
    QFile::remove(m_fileURL);
    QFile::remove(m_feedbackURL);
    SaveProblems::shared().saved(historyName);
    SaveProblems::shared().saved(feedbackName);
}

void HistoryStore::applyRetention(const QDateTime &now)
{
    QMutexLocker locker(&m_lock);
    const Files::FolderLock folderLock(m_directory);
    const DictationRecords records
        = kept(m_retention, withUnsaved(readForRewrite(m_fileURL)), now, limit);
    if (!saveHistory(records, {}))
        m_unsaved = kept(m_retention, m_unsaved, now, limit);
    const Reading feedback = readFile(m_feedbackURL);
    if (!feedback.records.isEmpty()) {
        keepAsideBeforeRewrite(m_feedbackURL, feedback);
        saveFeedback(
            [&] { return writeFeedback(m_feedbackURL, kept(m_retention, feedback.records, now)); });
    }
}
