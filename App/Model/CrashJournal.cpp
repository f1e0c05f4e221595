#include "Model/CrashJournal.h"

#include "Dictation/DictationController.h"
#include "Model/CrashFiles.h"
#include "Store/HistoryStore.h"
#include "Store/SaveProblems.h"
#include "Support/Files.h"
#include "Support/Json.h"
#include "Support/Logging.h"
#include "Tessel.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <exception>

namespace {

// A journal holds one record; anything far larger is not one.
constexpr qint64 journalLimit = 4 << 20;

bool keepsWords(DictationState::Kind kind)
{
    return kind == DictationState::Kind::formatting || kind == DictationState::Kind::confirming;
}

// The journal's record, or nothing when it cannot be read (said in the log without its words).
std::optional<DictationRecord> readJournal(const QString &journal)
{
    QString error;
    const std::optional<QByteArray> data = Files::read(journal, &error, journalLimit);
    try {
        if (!data)
            throw std::runtime_error(error.toStdString());
        return JsonCoding::decode(*data).get<DictationRecord>();
    } catch (const std::exception &) {
        // Not the parser's words: they may quote the dictation.
        qCWarning(lcAppModel, "The dictation under way when Parlo ended could not be read");
        return std::nullopt;
    }
}

// Only this run's process has to find them again: nobody waits for the disk.
Files::WriteResult writeForThisRun(const QString &path, const QByteArray &data)
{
    return Files::writeAtomically(path, data, Files::privateFile, Files::Lasting::pastProcessEnd);
}

} // namespace

CrashJournal::CrashJournal(DictationController &controller, std::shared_ptr<HistoryStore> history,
                           QString folder, QObject *parent)
    : QObject(parent), m_controller(controller), m_history(std::move(history)),
      m_folder(std::move(folder))
{
    connect(&m_historyWrite, &QFutureWatcher<void>::finished, this, &CrashJournal::removeIfWritten);
    // A write that failed and is made later (PendingSaves) lets the journal go too.
    connect(&SaveProblems::shared(), &SaveProblems::caughtUp, this, &CrashJournal::removeIfWritten,
            Qt::QueuedConnection);
}

QString CrashJournal::path(const QString &name) const
{
    return QDir(m_folder).filePath(name);
}

CrashJournal::Leftover CrashJournal::takeLeftover()
{
    Leftover leftover;
    const QString marker = path(markerName);
    const QString journal = path(journalName);
    const CrashFiles::Look markerFound = CrashFiles::look(marker);
    const CrashFiles::Look journalFound = CrashFiles::look(journal);
    for (const CrashFiles::Look &found : {markerFound, journalFound})
        if (!found.sentence.isEmpty())
            leftover.movedAside.append(found.sentence);
    leftover.endedUnexpectedly = markerFound.found == CrashFiles::Found::file;
    if (journalFound.found == CrashFiles::Found::file) {
        if (std::optional<DictationRecord> record = readJournal(journal)) {
            record->note = note(leftover.endedUnexpectedly);
            // Kept at an earlier start whose journal could not go: not twice.
            const DictationRecords stored = m_history ? m_history->load() : DictationRecords {};
            const bool kept
                = std::any_of(stored.cbegin(), stored.cend(),
                              [&](const DictationRecord &r) { return r.id == record->id; });
            if (m_history && !kept)
                m_history->append(*record);
            leftover.dictation = std::move(record);
            // On a full disk the history keeps it to write later: the journal stays till then.
            if (m_history && m_history->waitsUnwritten(leftover.dictation->id))
                m_awaited = leftover.dictation->id;
        }
        if (!m_awaited)
            QFile::remove(journal);
    }
    Files::removeLeftoverTemporaries(journal);
    if (markerFound.found == CrashFiles::Found::file)
        QFile::remove(marker);
    Files::removeLeftoverTemporaries(marker);
    return leftover;
}

void CrashJournal::begin()
{
    const QString marker = path(markerName);
    if (!Files::ensureFolder(m_folder) || !writeForThisRun(marker, QByteArray()))
        qCWarning(lcAppModel, "This run's marker could not be written");
    if (!std::exchange(m_following, true))
        connect(&m_controller, &DictationController::stateChanged, this, &CrashJournal::follow);
}

void CrashJournal::end()
{
    if (std::exchange(m_following, false))
        disconnect(&m_controller, &DictationController::stateChanged, this, &CrashJournal::follow);
    m_writtenFor.reset();
    // The quit has made the history's last write: a record still unwritten stays journaled
    // for the next start.
    if (!m_awaited || !m_history || !m_history->waitsUnwritten(*m_awaited))
        removeJournal();
    QFile::remove(path(markerName));
}

QString CrashJournal::note(bool unexpectedly)
{
    return unexpectedly ? Tessel::name
            + QStringLiteral(" ended unexpectedly before this was typed, so it was kept here.")
                        : Tessel::name
            + QStringLiteral(" quit before this could be saved to History, so it was kept here "
                             "at the next start.");
}

QString CrashJournal::message(bool unexpectedly, bool kept)
{
    if (!unexpectedly)
        return Tessel::name
            + QStringLiteral(" couldn\u2019t save your last dictation before it quit; its words "
                             "are in History now.");
    return kept ? Tessel::name
            + QStringLiteral(" ended unexpectedly during your last dictation. Its words are "
                             "kept in History.")
                : Tessel::name + QStringLiteral(" ended unexpectedly last time.");
}

void CrashJournal::follow(const DictationState &state)
{
    // The words on their way into the application stay journaled until History has them.
    if (state.kind() == DictationState::Kind::inserting)
        return;
    if (!keepsWords(state.kind())) {
        release(state);
        return;
    }
    // Once for each state that holds the words: formatting, then the formatted words waiting
    // to be confirmed.
    if (m_writtenFor == state.kind())
        return;
    if (const std::optional<DictationRecord> record = m_controller.keptRecord())
        write(*record);
    m_writtenFor = state.kind();
}

void CrashJournal::write(const DictationRecord &record)
{
    // This dictation's words replace what the journal held.
    m_awaited.reset();
    m_journaledTranscript = record.transcript;
    const Files::WriteResult written
        = writeForThisRun(path(journalName), JsonCoding::encode(Json(record)));
    if (!written)
        qCWarning(lcAppModel, "The dictation under way was not journaled: %s",
                  qUtf8Printable(written.reason));
}

void CrashJournal::release(const DictationState &state)
{
    if (!m_writtenFor)
        return;
    m_writtenFor.reset();
    // A result goes to the history on the stores' worker; until it is in the file, the
    // journal keeps the words.
    if (state.kind() == DictationState::Kind::result && state.record() && m_history
        && m_history->waitsUnwritten(state.record()->id)) {
        removeOnceWritten(state.record()->id);
        return;
    }
    // A quit keeps the words as the last record; on a full disk it waits unwritten, and the
    // journal is then their only copy for the next start.
    const std::optional<DictationRecord> &kept = m_controller.lastRecord();
    if (state.kind() == DictationState::Kind::idle && kept && m_history
        && kept->transcript == m_journaledTranscript && m_history->waitsUnwritten(kept->id)) {
        removeOnceWritten(kept->id);
        return;
    }
    removeJournal();
}

void CrashJournal::removeOnceWritten(const QUuid &id)
{
    m_awaited = id;
    m_historyWrite.setFuture(m_history->writing());
}

void CrashJournal::removeIfWritten()
{
    if (!m_awaited || !m_history || m_history->waitsUnwritten(*m_awaited))
        return;
    removeJournal();
}

void CrashJournal::removeJournal()
{
    m_awaited.reset();
    QFile::remove(path(journalName));
}
