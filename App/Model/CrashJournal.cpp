#include "Model/CrashJournal.h"

#include "Dictation/DictationController.h"
#include "Support/Files.h"
#include "Support/Json.h"
#include "Support/Logging.h"
#include "Tessel.h"

#include <QDir>
#include <QFile>
#include <exception>

namespace {

// A journal holds one record; anything far larger is not one.
constexpr qint64 journalLimit = 4 << 20;

bool keepsWords(DictationState::Kind kind)
{
    return kind == DictationState::Kind::formatting || kind == DictationState::Kind::confirming;
}

} // namespace

CrashJournal::CrashJournal(DictationController &controller, QString folder, QObject *parent)
    : QObject(parent), m_controller(controller), m_folder(std::move(folder))
{ }

QString CrashJournal::path(const QString &name) const
{
    return QDir(m_folder).filePath(name);
}

CrashJournal::Leftover CrashJournal::takeLeftover()
{
    Leftover leftover;
    const QString marker = path(markerName);
    const QString journal = path(journalName);
    leftover.endedUnexpectedly = QFile::exists(marker) || QFile::exists(journal);
    if (QFile::exists(journal)) {
        QString error;
        const std::optional<QByteArray> data = Files::read(journal, &error, journalLimit);
        try {
            if (!data)
                throw std::runtime_error(error.toStdString());
            DictationRecord record = JsonCoding::decode(*data).get<DictationRecord>();
            record.note = note();
            leftover.dictation = std::move(record);
        } catch (const std::exception &) {
            // Not the parser's words: they may quote the dictation.
            qCWarning(lcAppModel, "The dictation under way when Parlo ended could not be read");
        }
        QFile::remove(journal);
    }
    Files::removeLeftoverTemporaries(journal);
    QFile::remove(marker);
    Files::removeLeftoverTemporaries(marker);
    return leftover;
}

void CrashJournal::begin()
{
    const QString marker = path(markerName);
    if (!Files::ensureFolder(m_folder) || !Files::writeAtomically(marker, QByteArray()))
        qCWarning(lcAppModel, "This run's marker could not be written");
    if (!std::exchange(m_following, true))
        connect(&m_controller, &DictationController::stateChanged, this, &CrashJournal::follow);
}

void CrashJournal::end()
{
    if (std::exchange(m_following, false))
        disconnect(&m_controller, &DictationController::stateChanged, this, &CrashJournal::follow);
    remove();
    QFile::remove(path(markerName));
}

QString CrashJournal::note()
{
    return Tessel::name
        + QStringLiteral(" ended unexpectedly before this was typed, so it was kept here.");
}

QString CrashJournal::message(bool kept)
{
    return kept ? Tessel::name
            + QStringLiteral(" ended unexpectedly during your last dictation; it\u2019s kept in "
                             "History")
                : Tessel::name + QStringLiteral(" ended unexpectedly last time");
}

void CrashJournal::follow(const DictationState &state)
{
    if (!keepsWords(state.kind())) {
        remove();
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
    const Files::WriteResult written
        = Files::writeAtomically(path(journalName), JsonCoding::encode(Json(record)));
    if (!written)
        qCWarning(lcAppModel, "The dictation under way was not journaled: %s",
                  qUtf8Printable(written.reason));
}

void CrashJournal::remove()
{
    if (!m_writtenFor)
        return;
    m_writtenFor.reset();
    QFile::remove(path(journalName));
}
