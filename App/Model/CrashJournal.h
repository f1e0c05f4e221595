#pragma once

// What the next start needs when Parlo ends without quitting (a crash, a kill): a marker that a
// run is under way, removed when Parlo quits, and the dictation whose words are known but not yet
// in place (the record DictationController::keepAtQuit would keep), written when it gets there
// and removed once it has moved on and its record, if it left one, is in the history's file. Both
// live in the data folder, owner-only, each written whole; they only have to outlive Parlo, not
// the machine, so nobody waits for the disk. What was dictated never goes to a log. Main thread
// only.

#include "Dictation/DictationState.h"
#include "DictationRecord.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>

class DictationController;
class HistoryStore;

class CrashJournal : public QObject
{
    Q_OBJECT

public:
    // What the last run left behind.
    struct Leftover
    {
        // It ended without quitting.
        bool endedUnexpectedly = false;
        // The dictation under way then, kept in the history as plain text with its note.
        std::optional<DictationRecord> dictation;
        // What stood in place of the marker or the journal and was moved aside, in sentences.
        QStringList movedAside;
    };

    CrashJournal(DictationController &controller, std::shared_ptr<HistoryStore> history,
                 QString folder, QObject *parent = nullptr);

    // What the last run left: its dictation added to the history (once, whatever later starts
    // find), and the files removed once that is in the history's file, so that it is told once.
    // Before begin().
    Leftover takeLeftover();
    // This run is under way: marked, and the controller's dictations followed from now on.
    void begin();
    // Parlo quits, after the history's last write: the marker goes, and so does the journal
    // unless the record it waited for could not be written.
    void end();

    // The note of a dictation kept after Parlo ended unexpectedly (`unexpectedly`) or quit
    // before its record was written.
    static QString note(bool unexpectedly = true);
    // What the next start says; `kept`: a dictation was kept in History.
    static QString message(bool unexpectedly, bool kept);
    // The files in the folder.
    static inline const QString markerName = QStringLiteral("running");
    static inline const QString journalName = QStringLiteral("dictation-under-way.json");

private:
    QString path(const QString &name) const;
    void follow(const DictationState &state);
    void write(const DictationRecord &record);
    // The dictation has moved on to `state`: the journal goes once its record is written.
    void release(const DictationState &state);
    void removeOnceWritten(const QUuid &id);
    void removeIfWritten();
    void removeJournal();

    DictationController &m_controller;
    const std::shared_ptr<HistoryStore> m_history;
    const QString m_folder;
    bool m_following = false;
    // The state the journal holds the dictation of (formatting or confirming); none when there
    // is no journal of this run's dictation under way.
    std::optional<DictationState::Kind> m_writtenFor;
    // The words the journal holds, to know the record a quit kept them as.
    QString m_journaledTranscript;
    // The record whose write the journal waits for before it goes.
    std::optional<QUuid> m_awaited;
    QFutureWatcher<void> m_historyWrite;
};
