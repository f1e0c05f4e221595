#include "HistoryFile.h"

#include "DamageNotices.h"
#include "HistoryStore.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HistoryFile {

namespace {

// A record holds one dictation's texts, far below this; a longer line is skipped undecoded
// (decoding one costs several times its size in memory and time).
constexpr qsizetype maxRecordBytes = 1 << 20;
// Room for `limit` records of that size, and more.
constexpr qint64 maxFileBytes = 256 << 20;

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The lines of a file from its last to its first, read in blocks from its end, so that the
// newest lines cost their own size and not the file's, in time and in memory. Empty lines are
// skipped; a line longer than maxRecordBytes is given as oversized, without its bytes.
class NewestFirst
{
public:
    NewestFirst(int fd, qint64 size) : m_fd(fd), m_start(size) { }

    // False at the start of the file, or when the file could not be read.
    bool next(QByteArray &line, bool &oversized)
    {
        oversized = false;
        for (;;) {
            const auto end = std::find_if(m_buffer.crbegin(), m_buffer.crend(), isLineBreak);
            if (end != m_buffer.crend()) {
                const qsizetype at = m_buffer.size() - 1 - (end - m_buffer.crbegin());
                line = m_buffer.sliced(at + 1);
                m_buffer.truncate(at);
                if (std::exchange(m_skipping, false)) {
                    oversized = true;
                    return true;
                }
                if (!line.isEmpty())
                    return true;
                continue;
            }
            if (m_start == 0 || m_failed) {
                line = std::exchange(m_buffer, {});
                oversized = std::exchange(m_skipping, false);
                return oversized || !line.isEmpty();
            }
            // Too long for a record: the rest of the line is passed over unkept.
            if (m_buffer.size() > maxRecordBytes) {
                m_skipping = true;
                m_buffer.clear();
            }
            const qint64 length = std::min<qint64>(blockBytes, m_start);
            QByteArray block(length, Qt::Uninitialized);
            if (!readAt(block, m_start - length)) {
                m_failed = true;
                m_buffer.clear();
                return false;
            }
            m_start -= length;
            m_buffer.prepend(block);
        }
    }

    // Whether anything but line breaks may be left before the lines given so far.
    bool more() const
    {
        return m_start > 0 || m_skipping
            || std::any_of(m_buffer.cbegin(), m_buffer.cend(),
                           [](char c) { return !isLineBreak(c); });
    }

private:
    static constexpr qint64 blockBytes = 256 << 10;

    bool readAt(QByteArray &block, qint64 offset) const
    {
        for (qsizetype done = 0; done < block.size();) {
            const ssize_t got = ::pread(m_fd, block.data() + done, size_t(block.size() - done),
                                        off_t(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += got;
        }
        return true;
    }

    const int m_fd;
    qint64 m_start; // the bytes before it are not read yet
    QByteArray m_buffer; // read, not given yet
    bool m_skipping = false; // the end of an oversized line was passed over
    bool m_failed = false;
};

std::optional<DictationRecord> decodedRecord(const QByteArray &line)
{
    qsizetype bad = 0;
    std::vector<Json> values = JsonCoding::decodeLines(line, &bad);
    if (values.size() != 1 || bad != 0)
        return std::nullopt;
    try {
        return values.front().get<DictationRecord>();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

Reading refusedFor(const QString &why)
{
    Reading reading;
    reading.refused = true;
    reading.refusal = why;
    return reading;
}

// A rewrite keeps only the records that were read; a file with lines that could not be read is
// copied aside before it is rewritten, so that whatever they held can still be recovered, and
// what could not be read at all (too large, not a regular file) is moved aside unopened. Lines
// older than the newest ones a retention keeps are not read, and go with the rewrite.
QString keepAsideBeforeRewrite(const QString &path, const Reading &reading)
{
    if (reading.unreadable == 0 && !reading.refused)
        return {};
    QString aside = path + QStringLiteral(".unreadable");
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".unreadable-") + QString::number(n);
    if (reading.refused)
        return QFile::rename(path, aside) ? aside : QString();
    if (!QFile::copy(path, aside))
        return {};
    QFile::setPermissions(aside, Files::privateFile);
    return aside;
}

Files::WriteResult systemFailure()
{
    return {QString::fromLocal8Bit(::strerror(errno)), errno};
}

} // namespace

Reading readFile(const QString &path, qsizetype wanted, const Counts &counts)
{
    if (const auto reason = Files::unreadableReason(path, maxFileBytes))
        return refusedFor(*reason);
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT && !QFileInfo(path).isSymLink())
            return {};
        return refusedFor(QStringLiteral("\u201c%1\u201d can\u2019t be opened: %2.")
                              .arg(path, QString::fromLocal8Bit(::strerror(errno))));
    }
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat info
    { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxFileBytes)
        return refusedFor(
            QStringLiteral("\u201c%1\u201d is not a regular file of at most 256 MB.").arg(path));
    Reading reading;
    NewestFirst lines(fd, info.st_size);
    QByteArray line;
    bool oversized = false;
    qsizetype counted = 0;
    while (counted < wanted && lines.next(line, oversized)) {
        const std::optional<DictationRecord> record
            = oversized ? std::nullopt : decodedRecord(line);
        if (!record) {
            ++reading.unreadable;
            continue;
        }
        if (!counts || counts(*record))
            ++counted;
        reading.records.append(*record);
    }
    std::reverse(reading.records.begin(), reading.records.end());
    reading.olderLeft = lines.more();
    return reading;
}

void keepAside(const QString &path, const QString &what, const Reading &reading)
{
    const QString aside = keepAsideBeforeRewrite(path, reading);
    if (reading.refused) {
        DamageNotices::shared().report(
            aside.isEmpty()
                ? QStringLiteral("Parlo couldn\u2019t read %1: %2").arg(what, reading.refusal)
                : QStringLiteral("Parlo couldn\u2019t read %1 and set the file aside as "
                                 "\u201c%2\u201d: %3")
                      .arg(what, aside, reading.refusal));
    } else if (reading.unreadable > 0) {
        const QString lines = reading.unreadable == 1
            ? QStringLiteral("One line")
            : QStringLiteral("%1 lines").arg(QLocale::system().toString(reading.unreadable));
        DamageNotices::shared().report(
            QStringLiteral("%1 of %2 couldn\u2019t be read and %3 left out.")
                .arg(lines, what,
                     reading.unreadable == 1 ? QStringLiteral("was") : QStringLiteral("were"))
            + (aside.isEmpty()
                   ? QString()
                   : QStringLiteral(" The file as it was is kept as \u201c%1\u201d.").arg(aside)));
    }
}

Reading readHistory(const QString &path, HistoryRetention retention, qsizetype extra,
                    const QDateTime &now)
{
    if (retention == HistoryRetention::off)
        return readFile(path, 0);
    return readFile(path, HistoryStore::limit + extra, [retention, now](const DictationRecord &r) {
        return !kept(retention, {r}, now).isEmpty();
    });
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

} // namespace HistoryFile
