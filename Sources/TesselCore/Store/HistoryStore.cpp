/*
 * Keeps dictation records in a history file and those marked wrong in a feedback file. A history
 * write typically copies the retention and the waiting records, reads the newest lines, lays the
 * waiting records over them and replaces the file. Nested locks are taken in the order
 * m_writeLock, folder lock, m_lock, and m_lock is not held over file access. appendLater only
 * queues a record and leaves the writing to the worker, while load shows queued records as if
 * already written. A record stops waiting once a history write has carried it.
 */
#include "HistoryStore.h"

#include "DamageNotices.h"
#include "HistoryFile.h"
#include "SaveProblems.h"
#include "StoresWorker.h"
#include "Support/Files.h"
#include "Tessel.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <functional>
#include <mutex>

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

HistoryStore::~HistoryStore()
{
    // The queued writes use this object, so it has to outlive them; records whose write failed are
    // not tried again here.
    waitForWrites();
}

HistoryRetention HistoryStore::retention() const
{
    QMutexLocker locker(&m_lock);
    return m_retention;
}

void HistoryStore::setRetention(HistoryRetention retention)
{
    QMutexLocker locker(&m_lock);
    // The files are not touched here; the new value reaches them with a later write, such as
    // applyRetention.
    m_retention = retention;
}

namespace {

const QString historyName = QStringLiteral("your history");
const QString feedbackName = QStringLiteral("the results you marked wrong");

// The records with `over` laid over them: a changed record in its place, a new one at the end.
DictationRecords laidOver(DictationRecords records, const DictationRecords &over)
{
    // Matches by id: [A, B] with [B2, C] laid over, where B2 has the id of B, gives [A, B2, C].
    for (const DictationRecord &record : over) {
        const auto same = std::find_if(records.begin(), records.end(),
                                       [&](const DictationRecord &r) { return r.id == record.id; });
        if (same != records.end())
            *same = record;
        else
            records.append(record);
    }
    return records;
}

} // namespace

// Both are copied under one lock, so a write works with a retention and a list of the same moment
// and needs no m_lock while it uses the files.
HistoryStore::Waiting HistoryStore::waiting() const
{
    QMutexLocker locker(&m_lock);
    return {m_retention, m_unsaved};
}

void HistoryStore::setInsideWrite(std::function<void()> step)
{
    QMutexLocker locker(&m_lock);
    m_insideWrite = std::move(step);
}

// Called with m_writeLock and the folder lock held. `carried` are the waiting records already laid
// into `records`; on success they stop waiting. `changed` are the ones the caller added or edited;
// on failure they join the waiting records, so the edit is not lost.
bool HistoryStore::saveHistory(const DictationRecords &records, const DictationRecords &carried,
                               const DictationRecords &changed)
{
    // Copied under the lock but called without it, so the step can use methods that take m_lock;
    // one that takes m_writeLock would never return, as the caller holds it.
    const std::function<void()> insideWrite = [this] {
        QMutexLocker locker(&m_lock);
        return m_insideWrite;
    }();
    if (insideWrite)
        insideWrite();
    const Files::WriteResult written = HistoryFile::writeLines(m_fileURL, records);
    {
        QMutexLocker locker(&m_lock);
        if (written)
            // A record added or changed since the write took it waits for the next one.
            m_unsaved.removeIf([&](const DictationRecord &r) { return carried.contains(r); });
        else
            m_unsaved = laidOver(m_unsaved, changed);
    }
    if (!written) {
        SaveProblems::shared().failed(historyName, written.reason);
        return false;
    }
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
    // m_unsavedFeedback is guarded by m_writeLock, which the callers hold.
    if (line)
        m_unsavedFeedback.append(*line + '\n');
    if (m_unsavedFeedback.isEmpty())
        return;
    saveFeedback([&]() -> Files::WriteResult {
        while (!m_unsavedFeedback.isEmpty()) {
            if (const Files::WriteResult written
                = HistoryFile::appendLine(m_feedbackURL, m_unsavedFeedback.first());
                !written)
                return written;
            // Removed one by one as each is written: when the third of three fails, only that one
            // is tried again and the first two are not added twice.
            m_unsavedFeedback.removeFirst();
        }
        return {};
    });
}

void HistoryStore::removeLeftovers() const
{
    // A write under way, on this store's worker or in another process, is not a leftover; the
    // next load removes what is left then.
    const std::unique_lock writes(m_writeLock, std::try_to_lock);
    if (!writes.owns_lock())
        return;
    // Unlike the writes, a load gives up the cleaning rather than wait for another holder of the
    // folder.
    const Files::FolderLock folderLock(m_directory, Files::FolderLock::Wait::never);
    if (!folderLock.held())
        return;
    Files::removeLeftoverTemporaries(m_fileURL);
    Files::removeLeftoverTemporaries(m_feedbackURL);
}

DictationRecords HistoryStore::load() const
{
    // Taken before the file is read: a record that stops waiting meanwhile is in the file by
    // then, and the file is replaced whole, never seen half-written.
    const Waiting taken = waiting();
    removeLeftovers();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    DictationRecords records = kept(
        taken.retention,
        laidOver(
            HistoryFile::readHistory(m_fileURL, taken.retention, taken.unsaved.size(), now).records,
            taken.unsaved),
        now, limit);
    // The records are handled oldest first up to here; the caller gets the newest first.
    std::reverse(records.begin(), records.end());
    return records;
}

void HistoryStore::append(const DictationRecord &record)
{
    QMutexLocker writes(&m_writeLock);
    const Waiting taken = waiting();
    if (taken.retention == HistoryRetention::off)
        return;
    const Files::FolderLock folderLock(m_directory);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const HistoryFile::Reading reading
        = HistoryFile::readHistory(m_fileURL, taken.retention, taken.unsaved.size(), now);
    HistoryFile::keepAside(m_fileURL, historyName, reading);
    DictationRecords records = laidOver(reading.records, taken.unsaved);
    records.append(record);
    // The new record is not among the carried ones, as it has not waited yet; if the write fails,
    // it begins to wait here.
    saveHistory(kept(taken.retention, records, now, limit), taken.unsaved, {record});
    appendFeedback(std::nullopt);

    // Under last200 the feedback file is not cut here; otherwise it is read but rewritten only
    // when a record has fallen out of the retention.
    if (taken.retention != HistoryRetention::last200) {
        const HistoryFile::Reading feedback = HistoryFile::readFile(m_feedbackURL);
        const DictationRecords remaining = kept(taken.retention, feedback.records, now);
        if (remaining.size() < feedback.records.size()) {
            HistoryFile::keepAside(m_feedbackURL, feedbackName, feedback);
            saveFeedback([&] { return HistoryFile::writeFeedback(m_feedbackURL, remaining); });
        }
    }
}

void HistoryStore::appendLater(const DictationRecord &record)
{
    QMutexLocker locker(&m_lock);
    if (m_retention == HistoryRetention::off)
        return;
    // A queued record with the same id gives way and the new one goes last: A, B and then a new A
    // leave B, A.
    m_unsaved.removeIf([&](const DictationRecord &r) { return r.id == record.id; });
    m_unsaved.append(record);
    // m_lock stays held because leaveToWorker sets m_writing, which writing reads under it. Each
    // savePending takes the entire queue, so after three quick appends the first write may carry
    // all three and the later two find nothing to do.
    leaveToWorker([this] { savePending(); });
}

void HistoryStore::leaveToWorker(std::function<void()> write)
{
    {
        // Counted before the work is handed over, so that waitForWrites cannot see zero while a
        // write is about to start.
        QMutexLocker counting(&m_workLock);
        ++m_writesLeft;
    }
    // The worker takes one write at a time in order: once this one has run, so have the
    // earlier ones.
    m_writing = QtConcurrent::run(&StoresWorker::pool(), [this, write = std::move(write)] {
        write();
        // Counted down only after the write has returned, under the lock a waiter checks the count
        // with, so the wake-up is not missed.
        QMutexLocker counting(&m_workLock);
        --m_writesLeft;
        m_workDone.wakeAll();
    });
}

void HistoryStore::waitForWrites() const
{
    QMutexLocker counting(&m_workLock);
    // Waits without m_lock, which the write itself needs in order to finish.
    while (m_writesLeft > 0)
        m_workDone.wait(&m_workLock);
}

void HistoryStore::setNoteLater(const QUuid &id, const std::optional<QString> &note)
{
    QMutexLocker locker(&m_lock);
    leaveToWorker([this, id, note] { setNote(id, note); });
}

bool HistoryStore::waitsUnwritten(const QUuid &id) const
{
    QMutexLocker locker(&m_lock);
    return std::any_of(m_unsaved.cbegin(), m_unsaved.cend(),
                       [&](const DictationRecord &r) { return r.id == id; });
}

QFuture<void> HistoryStore::writing() const
{
    QMutexLocker locker(&m_lock);
    return m_writing;
}

void HistoryStore::flush()
{
    waitForWrites();
    // Tries once more, on the calling thread, what the worker's writes could not save.
    savePending();
}

void HistoryStore::savePending()
{
    QMutexLocker writes(&m_writeLock);
    const Waiting taken = waiting();
    if (taken.unsaved.isEmpty() && m_unsavedFeedback.isEmpty())
        return;
    const Files::FolderLock folderLock(m_directory);
    if (!taken.unsaved.isEmpty()) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const HistoryFile::Reading reading
            = HistoryFile::readHistory(m_fileURL, taken.retention, taken.unsaved.size(), now);
        HistoryFile::keepAside(m_fileURL, historyName, reading);
        // A failed write leaves them waiting as they are.
        saveHistory(kept(taken.retention, laidOver(reading.records, taken.unsaved), now, limit),
                    taken.unsaved, {});
    }
    appendFeedback(std::nullopt);
}

void HistoryStore::markWrong(const QUuid &id)
{
    QMutexLocker writes(&m_writeLock);
    const Waiting taken = waiting();
    const Files::FolderLock folderLock(m_directory);
    const HistoryFile::Reading reading = HistoryFile::readHistory(
        m_fileURL, taken.retention, taken.unsaved.size(), QDateTime::currentDateTimeUtc());
    DictationRecords records = laidOver(reading.records, taken.unsaved);
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const DictationRecord &r) { return r.id == id; });
    // A record the reading did not reach cannot be marked; keepAside comes only after this check,
    // so the files then stay untouched.
    if (found == records.end())
        return;
    HistoryFile::keepAside(m_fileURL, historyName, reading);
    found->markedWrong = true;
    const DictationRecord marked = *found;
    saveHistory(records, taken.unsaved, {marked});
    // The line is queued even when the history write failed, since the two files succeed or fail
    // apart.
    appendFeedback(HistoryFile::encodedLine(marked));
}

void HistoryStore::setNote(const QUuid &id, const std::optional<QString> &note)
{
    QMutexLocker writes(&m_writeLock);
    HistoryRetention retention = HistoryRetention::last200;
    qsizetype waitingCount = 0;
    {
        // m_writeLock is already held, so no write is working from an older copy of these records.
        QMutexLocker locker(&m_lock);
        // A record still waiting for its write takes the note there, and the write carries it.
        for (DictationRecord &record : m_unsaved) {
            if (record.id == id) {
                record.note = note;
                return;
            }
        }
        retention = m_retention;
        waitingCount = m_unsaved.size();
    }
    const Files::FolderLock folderLock(m_directory);
    HistoryFile::Reading reading = HistoryFile::readHistory(m_fileURL, retention, waitingCount,
                                                            QDateTime::currentDateTimeUtc());
    DictationRecords &records = reading.records;
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const DictationRecord &r) { return r.id == id; });
    if (found == records.end() || found->note == note)
        return;
    HistoryFile::keepAside(m_fileURL, historyName, reading);
    found->note = note;
    HistoryFile::writeLines(m_fileURL, records);
}

void HistoryStore::removeAll()
{
    QMutexLocker writes(&m_writeLock);
    {
        QMutexLocker locker(&m_lock);
        // A record left here would be written again by the next savePending and bring back what
        // was removed.
        m_unsaved.clear();
    }
    m_unsavedFeedback.clear();
    const Files::FolderLock folderLock(m_directory);
    QFile::remove(m_fileURL);
    QFile::remove(m_feedbackURL);
    SaveProblems::shared().saved(historyName);
    SaveProblems::shared().saved(feedbackName);
}

void HistoryStore::applyRetention(const QDateTime &now)
{
    QMutexLocker writes(&m_writeLock);
    const Waiting taken = waiting();
    const Files::FolderLock folderLock(m_directory);
    const HistoryFile::Reading reading
        = HistoryFile::readHistory(m_fileURL, taken.retention, taken.unsaved.size(), now);
    HistoryFile::keepAside(m_fileURL, historyName, reading);
    // More than the history ever holds: written by something else, or by an older Parlo.
    if (reading.olderLeft)
        DamageNotices::shared().report(
            QStringLiteral("Your history held more than the %1 dictations Parlo keeps; the older "
                           "ones were removed.")
                .arg(limit));
    const DictationRecords records
        = kept(taken.retention, laidOver(reading.records, taken.unsaved), now, limit);
    if (!saveHistory(records, taken.unsaved, {})) {
        QMutexLocker locker(&m_lock);
        // The file stays uncut, but the waiting records are still cut in memory, by the retention
        // as it is now and not as it was when copied above.
        m_unsaved = kept(m_retention, m_unsaved, now, limit);
    }
    const HistoryFile::Reading feedback = HistoryFile::readFile(m_feedbackURL);
    // writeFeedback deletes the file when the retention keeps none of its records; a file without
    // one readable record is left alone.
    if (!feedback.records.isEmpty()) {
        HistoryFile::keepAside(m_feedbackURL, feedbackName, feedback);
        saveFeedback([&] {
            return HistoryFile::writeFeedback(m_feedbackURL,
                                              kept(taken.retention, feedback.records, now));
        });
    }
}
