/*
 * Keeps dictation records in two files with one JSON record per line: the history, oldest first,
 * and the feedback, which holds copies of records marked wrong. A change to the history reads the
 * whole file, alters the list and writes it back whole; a feedback entry is added in place. Each
 * operation on the files holds m_lock from its first read to its last write. The helpers at the
 * top take no lock themselves and rely on the caller holding it.
 */
#include "HistoryStore.h"

#include "Support/Files.h"
#include "Tessel.h"

#include <QDir>
#include <QFile>

namespace {

// When Files::read gives nothing, the result is an empty list, the same as for a file without
// records.
DictationRecords readLines(const QString &path)
{
    const auto data = Files::read(path);
    if (!data)
        return {};
    DictationRecords records;
    for (const Json &value : JsonCoding::decodeLines(*data)) {
        try {
            records.append(value.get<DictationRecord>());
        } catch (const std::exception &) {
            // Not a record: skipped, and gone at the next rewrite.
        }
    }
    return records;
}

std::optional<QByteArray> encodedLine(const DictationRecord &record)
{
    return JSONEncoder::lines(Json(record));
}

void writeLines(const QString &path, const DictationRecords &records)
{
    QByteArray text;
    for (const DictationRecord &record : records) {
        if (const auto line = encodedLine(record)) {
            text += *line;
            text += '\n';
        }
    }
    // An empty list leaves a file with a single line break, not one of zero bytes.
    if (text.isEmpty())
        text = "\n";
    Files::writeAtomically(path, text);
}

// Unlike the history, a feedback file with no records left is removed.
void writeFeedback(const QString &path, const DictationRecords &records)
{
    if (records.isEmpty())
        QFile::remove(path);
    else
        writeLines(path, records);
}

// Appends in place. A file that does not end with a line break (cut short by a crash) gets one
// first, so that the new line does not merge into its last one.
void appendLine(const QString &path, const QByteArray &line)
{
    QFile file(path);
    if (file.exists()) {
        // ReadWrite keeps the content and lets the last byte be read back; WriteOnly alone would
        // truncate the file.
        if (!file.open(QIODevice::ReadWrite))
            return;
        QByteArray text = line;
        if (file.size() > 0) {
            file.seek(file.size() - 1);
            const QByteArray last = file.read(1);
            if (last != "\n" && last != "\r")
                text.prepend('\n');
        }
        file.seek(file.size());
        file.write(text);
        return;
    }
    // NewOnly makes the open fail if the file has appeared since the check above, so its content
    // is not overwritten. The permissions apply from the file's creation.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, Files::privateFile))
        file.write(line);
}

} // namespace

QString HistoryStore::defaultDirectory()
{
    // The variable, when not empty, is taken as the whole path; Tessel::name is not added to it.
    const QString overridden = qEnvironmentVariable("PARLO_DATA_DIR");
    if (!overridden.isEmpty())
        return overridden;
    return QDir(Files::applicationSupportFolder()).filePath(Tessel::name);
}

HistoryStore::HistoryStore(const QString &directory)
    : m_fileURL(QDir(directory).filePath(QStringLiteral("history.jsonl"))),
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

DictationRecords HistoryStore::load() const
{
    QMutexLocker locker(&m_lock);
    // Retention filters what is returned, not the file: a record past its time is gone from the
    // list at once but stays on disk until the next append or applyRetention.
    DictationRecords records
        = kept(m_retention, readLines(m_fileURL), QDateTime::currentDateTimeUtc(), limit);
    // append puts new records at the end of the file; callers get the newest first.
    std::reverse(records.begin(), records.end());
    return records;
}

void HistoryStore::append(const DictationRecord &record)
{
    QMutexLocker locker(&m_lock);
    // With history off the new record is dropped and both files stay as they are.
    if (m_retention == HistoryRetention::off)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    DictationRecords records = readLines(m_fileURL);
    records.append(record);
    writeLines(m_fileURL, kept(m_retention, records, now, limit));

    // Feedback is thinned without the history's limit on the count, and its file is rewritten only
    // when a record dropped out. Under last200 an append leaves it alone.
    if (m_retention != HistoryRetention::last200) {
        const DictationRecords feedback = readLines(m_feedbackURL);
        const DictationRecords remaining = kept(m_retention, feedback, now);
        if (remaining.size() < feedback.size())
            writeFeedback(m_feedbackURL, remaining);
    }
}

void HistoryStore::markWrong(const QUuid &id)
{
    QMutexLocker locker(&m_lock);
    DictationRecords records = readLines(m_fileURL);
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const DictationRecord &r) { return r.id == id; });
    if (found == records.end())
        return;
    found->markedWrong = true;
    const DictationRecord marked = *found;
    // The history is saved with the mark before the copy goes to the feedback. An id that is not
    // found has returned above, with neither file touched.
    writeLines(m_fileURL, records);
    if (const auto line = encodedLine(marked))
        appendLine(m_feedbackURL, *line + '\n');
}

void HistoryStore::removeAll()
{
    QMutexLocker locker(&m_lock);
    QFile::remove(m_fileURL);
    QFile::remove(m_feedbackURL);
}

// The caller supplies the time that ages are measured against. The history is rewritten even when
// nothing drops out.
void HistoryStore::applyRetention(const QDateTime &now)
{
    QMutexLocker locker(&m_lock);
    writeLines(m_fileURL, kept(m_retention, readLines(m_fileURL), now, limit));
    const DictationRecords feedback = readLines(m_feedbackURL);
    if (!feedback.isEmpty())
        writeFeedback(m_feedbackURL, kept(m_retention, feedback, now));
}
