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
    if (const Files::WriteResult written = HistoryFile::writeLines(m_fileURL, records); !written) {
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
                = HistoryFile::appendLine(m_feedbackURL, m_unsavedFeedback.first());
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
    const QDateTime now = QDateTime::currentDateTimeUtc();
    DictationRecords records
        = kept(m_retention,
               withUnsaved(
                   HistoryFile::readHistory(m_fileURL, m_retention, m_unsaved.size(), now).records),
               now, limit);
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
    const HistoryFile::Reading reading
        = HistoryFile::readHistory(m_fileURL, m_retention, m_unsaved.size(), now);
    HistoryFile::keepAside(m_fileURL, historyName, reading);
    DictationRecords records = withUnsaved(reading.records);
    records.append(record);
    saveHistory(kept(m_retention, records, now, limit), {record});
    appendFeedback(std::nullopt);

    if (m_retention != HistoryRetention::last200) {
        const HistoryFile::Reading feedback = HistoryFile::readFile(m_feedbackURL);
        const DictationRecords remaining = kept(m_retention, feedback.records, now);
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
    m_unsaved.removeIf([&](const DictationRecord &r) { return r.id == record.id; });
    m_unsaved.append(record);
    leaveToWorker([this] { savePending(); });
}

void HistoryStore::leaveToWorker(std::function<void()> write)
{
    {
        QMutexLocker counting(&m_workLock);
        ++m_writesLeft;
    }
    // The worker takes one write at a time in order: once this one has run, so have the
    // earlier ones.
    m_writing = QtConcurrent::run(&StoresWorker::pool(), [this, write = std::move(write)] {
        write();
        QMutexLocker counting(&m_workLock);
        --m_writesLeft;
        m_workDone.wakeAll();
    });
}

void HistoryStore::waitForWrites() const
{
    QMutexLocker counting(&m_workLock);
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
    savePending();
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
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const HistoryFile::Reading reading
            = HistoryFile::readHistory(m_fileURL, m_retention, m_unsaved.size(), now);
        HistoryFile::keepAside(m_fileURL, historyName, reading);
        saveHistory(kept(m_retention, withUnsaved(reading.records), now, limit), waiting);
    }
    appendFeedback(std::nullopt);
}

void HistoryStore::markWrong(const QUuid &id)
{
    QMutexLocker locker(&m_lock);
    const Files::FolderLock folderLock(m_directory);
    const HistoryFile::Reading reading = HistoryFile::readHistory(
        m_fileURL, m_retention, m_unsaved.size(), QDateTime::currentDateTimeUtc());
    DictationRecords records = withUnsaved(reading.records);
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const DictationRecord &r) { return r.id == id; });
    if (found == records.end())
        return;
    HistoryFile::keepAside(m_fileURL, historyName, reading);
    found->markedWrong = true;
    const DictationRecord marked = *found;
    saveHistory(records, {marked});
    appendFeedback(HistoryFile::encodedLine(marked));
}

void HistoryStore::setNote(const QUuid &id, const std::optional<QString> &note)
{
    QMutexLocker locker(&m_lock);
    // A record still waiting for its write takes the note there, and the write carries it.
    for (DictationRecord &waiting : m_unsaved) {
        if (waiting.id == id) {
            waiting.note = note;
            return;
        }
    }
    const Files::FolderLock folderLock(m_directory);
    HistoryFile::Reading reading = HistoryFile::readHistory(
        m_fileURL, m_retention, m_unsaved.size(), QDateTime::currentDateTimeUtc());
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
    const HistoryFile::Reading reading
        = HistoryFile::readHistory(m_fileURL, m_retention, m_unsaved.size(), now);
    HistoryFile::keepAside(m_fileURL, historyName, reading);
    // More than the history ever holds: written by something else, or by an older Parlo.
    if (reading.olderLeft)
        DamageNotices::shared().report(
            QStringLiteral("Your history held more than the %1 dictations Parlo keeps; the older "
                           "ones were removed.")
                .arg(limit));
    const DictationRecords records = kept(m_retention, withUnsaved(reading.records), now, limit);
    if (!saveHistory(records, {}))
        m_unsaved = kept(m_retention, m_unsaved, now, limit);
    const HistoryFile::Reading feedback = HistoryFile::readFile(m_feedbackURL);
    if (!feedback.records.isEmpty()) {
        HistoryFile::keepAside(m_feedbackURL, feedbackName, feedback);
        saveFeedback([&] {
            return HistoryFile::writeFeedback(m_feedbackURL,
                                              kept(m_retention, feedback.records, now));
        });
    }
}
