/*
 * Keeps a bounded list of corrections in a JSON file and picks the ones that share words with a
 * transcript. A change reads the list, edits it and saves it whole, under m_lock and then the
 * folder lock, so that no other holder of these locks can write in between. read and save take no
 * lock themselves and rely on their callers for it. m_unsaved, set when a write fails, takes the
 * place of the file in the next read, so later edits build on it.
 */
#include "CorrectionStore.h"

#include "SaveProblems.h"
#include "Support/Files.h"
#include "Support/Logging.h"
#include "Support/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unicode/uchar.h>

namespace {

// Gives nullopt both for a file that cannot be read and for one that holds no array of
// corrections, so a missing file has to be told apart beforehand.
std::optional<Corrections> decodeFile(const QString &path)
{
    const auto data = Files::read(path);
    if (!data)
        return std::nullopt;
    try {
        const Json value = JsonCoding::decode(*data);
        if (!value.is_array())
            return std::nullopt;
        return value.get<Corrections>();
    } catch (const std::exception &) {
        Logging::warnGivenUp(lcStore(), "The learned corrections are unreadable");
        return std::nullopt;
    }
}

// A file the store cannot read would otherwise be replaced by the next write and the user's
// corrections lost; keep it beside the new one instead.
bool moveAsideIfUndecodable(const QString &path)
{
    if (!QFileInfo::exists(path) || decodeFile(path))
        return true;
    QString aside = path + QStringLiteral(".unreadable");
    // Takes the first free name, so earlier copies stay: with ".unreadable" there, the next is
    // ".unreadable-2".
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".unreadable-") + QString::number(n);
    return QFile::rename(path, aside);
}

bool isWordCharacter(const QString &grapheme)
{
    // Only the first code point decides, so a letter with combining marks counts as the letter
    // does.
    const char32_t c = Text::firstCodePoint(grapheme);
    return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)
        || u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

const QSet<QString> &stopWords()
{
    static const QSet<QString> set {
        QStringLiteral("the"), QStringLiteral("of"),   QStringLiteral("a"),    QStringLiteral("an"),
        QStringLiteral("is"),  QStringLiteral("and"),  QStringLiteral("to"),   QStringLiteral("in"),
        QStringLiteral("it"),  QStringLiteral("that"), QStringLiteral("this"), QStringLiteral("so"),
        QStringLiteral("we"),  QStringLiteral("i"),
    };
    return set;
}

} // namespace

CorrectionStore::CorrectionStore(const QString &directory)
    : m_fileURL(QDir(directory).filePath(QStringLiteral("corrections.json")))
{
    Files::ensureFolder(directory);
    const Files::FolderLock folderLock(directory);
    // Temporary files of a write that was killed half-way; no write runs while the lock is held.
    Files::removeLeftoverTemporaries(m_fileURL);
}

Corrections CorrectionStore::read() const
{
    // Until a save succeeds again, the list it could not write is the newest one.
    if (m_unsaved)
        return *m_unsaved;
    return decodeFile(m_fileURL).value_or(Corrections {});
}

Files::WriteResult CorrectionStore::save(const Corrections &corrections)
{
    const QString what = QStringLiteral("your learned corrections");
    // Has to come before the write, which would replace the unreadable file; when the move fails,
    // nothing is written and the list waits in m_unsaved.
    if (!moveAsideIfUndecodable(m_fileURL)) {
        const int code = errno;
        const Files::WriteResult failed {QString::fromLocal8Bit(::strerror(code)), code};
        m_unsaved = corrections;
        SaveProblems::shared().failed(what, failed.reason);
        return failed;
    }
    QByteArray data;
    try {
        data = JsonCoding::encode(Json(corrections), {.escapeSlashes = true});
    } catch (const std::exception &error) {
        Logging::warnGivenUp(lcStore(), "The learned corrections were not saved");
        return {QString::fromUtf8(error.what())};
    }
    const Files::WriteResult written = Files::writeAtomically(m_fileURL, data);
    if (!written) {
        m_unsaved = corrections;
        SaveProblems::shared().failed(what, written.reason);
        return written;
    }
    m_unsaved.reset();
    SaveProblems::shared().saved(what);
    return written;
}

void CorrectionStore::savePending()
{
    QMutexLocker locker(&m_lock);
    if (!m_unsaved)
        return;
    const Files::FolderLock folderLock(QFileInfo(m_fileURL).path());
    save(*m_unsaved);
}

bool CorrectionStore::holdsUnsaved() const
{
    QMutexLocker locker(&m_lock);
    return m_unsaved.has_value();
}

Corrections CorrectionStore::load() const
{
    QMutexLocker locker(&m_lock);
    return read();
}

Files::WriteResult CorrectionStore::add(const QString &said, DictationMode mode,
                                        const QString &wrote)
{
    const QString trimmed = Text::trimmed(wrote);
    if (trimmed.isEmpty())
        return {};
    const Correction correction {QUuid::createUuid(), QDateTime::currentDateTimeUtc(), said, mode,
                                 trimmed};
    Files::WriteResult written;
    {
        QMutexLocker locker(&m_lock);
        const Files::FolderLock folderLock(QFileInfo(m_fileURL).path());
        Corrections list = read();
        // The old entry goes and the new one joins at the end, so a phrase learned again counts as
        // the newest.
        list.removeIf([&](const Correction &c) { return Text::canonicallyEqual(c.said, said); });
        list.append(correction);
        // The oldest entries are at the front: 41 entries with a limit of 40 lose the first one.
        if (list.size() > limit)
            list.remove(0, list.size() - limit);
        written = save(list);
    }
    // notify takes m_lock itself through onChange, so it has to run after the block has released
    // it.
    notify();
    return written;
}

void CorrectionStore::remove(const QUuid &id)
{
    {
        QMutexLocker locker(&m_lock);
        const Files::FolderLock folderLock(QFileInfo(m_fileURL).path());
        Corrections list = read();
        list.removeIf([&](const Correction &c) { return c.id == id; });
        save(list);
    }
    notify();
}

void CorrectionStore::removeAll()
{
    {
        QMutexLocker locker(&m_lock);
        const Files::FolderLock folderLock(QFileInfo(m_fileURL).path());
        save({});
    }
    notify();
}

void CorrectionStore::replaceAll(const Corrections &corrections)
{
    QMutexLocker locker(&m_lock);
    const Files::FolderLock folderLock(QFileInfo(m_fileURL).path());
    // With a limit of 40, a list of 45 is cut from index 5; a shorter one starts at 0 and is kept
    // whole.
    save(corrections.mid(std::max<qsizetype>(0, corrections.size() - limit)));
}

QSet<QString> CorrectionStore::words(const QString &text)
{
    // "The cat, a hat" gives "cat" and "hat": a grapheme that is no letter or digit ends a word,
    // and the last word is ended after the loop.
    QSet<QString> result;
    QString word;
    const auto finish = [&] {
        if (!word.isEmpty() && !stopWords().contains(word))
            result.insert(word.normalized(QString::NormalizationForm_C));
        word.clear();
    };
    for (const QString &grapheme : Text::graphemes(Text::lower(text))) {
        if (isWordCharacter(grapheme))
            word += grapheme;
        else
            finish();
    }
    finish();
    return result;
}

Corrections CorrectionStore::relevant(const QString &transcript, qsizetype count) const
{
    const Corrections stored = load();
    if (stored.isEmpty() || count <= 0)
        return {};
    const QSet<QString> spoken = words(transcript);

    struct Scored
    {
        qsizetype overlap;
        qsizetype recency;
    };
    QList<Scored> scored;
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const qsizetype overlap = words(stored[i].said).intersect(spoken).size();
        if (overlap > 0)
            scored.append({overlap, i});
    }
    // More shared words come first; on a tie the higher index wins, which is the newer correction.
    // No two entries share an index, so the order is fully determined.
    std::sort(scored.begin(), scored.end(), [](const Scored &a, const Scored &b) {
        return a.overlap != b.overlap ? a.overlap > b.overlap : a.recency > b.recency;
    });

    Corrections result;
    for (qsizetype i = 0; i < std::min(count, scored.size()); ++i)
        result.append(stored[scored[i].recency]);

    // Fills up to two entries with the newest ones when too few share words. With five stored, a
    // count of 3 and only index 1 matching, the result is index 1 and then index 4; with a count
    // of 1 nothing is added.
    const qsizetype floor = std::min<qsizetype>(count, 2);
    for (qsizetype i = stored.size() - 1; i >= 0 && result.size() < floor; --i) {
        if (!result.contains(stored[i]))
            result.append(stored[i]);
    }
    return result;
}

std::function<void()> CorrectionStore::onChange() const
{
    QMutexLocker locker(&m_lock);
    return m_onChange;
}

void CorrectionStore::setOnChange(std::function<void()> callback)
{
    QMutexLocker locker(&m_lock);
    m_onChange = std::move(callback);
}

void CorrectionStore::notify()
{
    // Calls a copy with the lock released, so the callback can call the store again.
    if (const auto callback = onChange())
        callback();
}
