#pragma once

// What the next start needs when Parlo ends without quitting (a crash, a kill): a marker that a
// run is under way, removed when Parlo quits, and the dictation whose words are known but not yet
// in place (the record DictationController::keepAtQuit would keep), written when it gets there
// and removed when it moves on. Both live in the data folder, owner-only, each written whole.
// What was dictated never goes to a log. Main thread only.

#include "Dictation/DictationState.h"
#include "DictationRecord.h"

#include <QObject>
#include <QString>
#include <optional>

class DictationController;

class CrashJournal : public QObject
{
    Q_OBJECT

public:
    // What the last run left behind.
    struct Leftover
    {
        // It ended without quitting.
        bool endedUnexpectedly = false;
        // The dictation under way then, as plain text with the note below.
        std::optional<DictationRecord> dictation;
    };

    CrashJournal(DictationController &controller, QString folder, QObject *parent = nullptr);

    // What the last run left, removed from the folder so that it is told once. Before begin().
    Leftover takeLeftover();
    // This run is under way: marked, and the controller's dictations followed from now on.
    void begin();
    // Parlo quits: the marker and the journal go.
    void end();

    // The note of a dictation kept after Parlo ended unexpectedly.
    static QString note();
    // What the next start says; `kept`: a dictation was kept in History.
    static QString message(bool kept);
    // The files in the folder.
    static inline const QString markerName = QStringLiteral("running");
    static inline const QString journalName = QStringLiteral("dictation-under-way.json");

private:
    QString path(const QString &name) const;
    void follow(const DictationState &state);
    void write(const DictationRecord &record);
    void remove();

    DictationController &m_controller;
    const QString m_folder;
    bool m_following = false;
    // The state the journal holds the dictation of (formatting or confirming); none when there
    // is no journal.
    std::optional<DictationState::Kind> m_writtenFor;
};
