#pragma once

#include "DictationRecord.h"
#include "HistoryRetention.h"
#include "Support/Files.h"

#include <QDateTime>
#include <QFuture>
#include <QMutex>
#include <QString>
#include <QUuid>
#include <QWaitCondition>
#include <functional>
#include <optional>

// The dictation history on disk: "history.jsonl" (oldest first, at most `limit` records) and
// "feedback.jsonl" (the records the user marked wrong). The files are the whole content: every
// operation reads them afresh. Writes take turns on one mutex and, against other processes, an
// advisory lock on the folder; what waits to be written has a mutex of its own that no file
// work is done under, so a question about it (load, waitsUnwritten) never waits for a write on
// another thread. Files are replaced whole, so load reads without waiting. A write that fails (a
// full disk) leaves the files as they were; the records it could not write are kept here, shown by
// `load`, written with the next change or savePending and reported to SaveProblems. The history is
// read from its end, only as far as the newest records the retention keeps: a file far longer than
// the limit costs no more than one at it. What a rewrite takes away besides the retention's cut
// (lines that are not records, a file that cannot be read, a file longer than the limit) is kept
// aside where it can be and told to DamageNotices. appendLater leaves the write to the stores'
// worker, for callers that must not wait for the disk.
class HistoryStore
{
public:
    static constexpr qsizetype limit = 200;

    // PARLO_DATA_DIR when set and not empty, else "Parlo" in the Application Support folder.
    // Not created here.
    static QString defaultDirectory();

    // Creates the folder (0700) when missing; creates no file.
    explicit HistoryStore(const QString &directory);
    // Waits for the writes appendLater left to the worker: the folder may go with the owner.
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    QString fileURL() const { return m_fileURL; }
    QString feedbackURL() const { return m_feedbackURL; }

    // Setting it changes no file; follow it with applyRetention.
    HistoryRetention retention() const;
    void setRetention(HistoryRetention retention);

    DictationRecords load() const; // newest first
    void append(const DictationRecord &record);
    // Takes the record at once (load shows it) and writes it, synced, on the stores' worker
    // (StoresWorker); a write that fails keeps it as append does.
    void appendLater(const DictationRecord &record);
    // The record is held here and not yet in the file: its write is still to come, or failed.
    bool waitsUnwritten(const QUuid &id) const;
    // Finishes once the writes appendLater asked for so far have been made or have failed; to
    // be watched, not waited on (a wait may run it out of its turn): waitForWrites waits.
    QFuture<void> writing() const;
    // Waits until the writes left to the worker have been made or have failed.
    void waitForWrites() const;
    // Waits for the writes under way, then writes what still waits (the quit's last write).
    void flush();
    // Marks the stored record and adds it, as marked, to the end of the feedback file.
    void markWrong(const QUuid &id);
    // Replaces the note of the stored record (none: no note); nothing when it is not stored.
    void setNote(const QUuid &id, const std::optional<QString> &note);
    // setNote on the stores' worker, after the writes appendLater asked for before it.
    void setNoteLater(const QUuid &id, const std::optional<QString> &note);
    void removeAll();
    void applyRetention(const QDateTime &now);
    // Writes the records and feedback lines an earlier write could not write; nothing when none
    // wait.
    void savePending();

    // Tests only: runs on the writing thread in each write of the history file, after what
    // waits was taken and before the file is written, with no lock held that a question takes.
    void setInsideWrite(std::function<void()> step);

private:
    // What waits, as a write takes it.
    struct Waiting
    {
        HistoryRetention retention;
        DictationRecords unsaved;
    };
    Waiting waiting() const;
    // False when the file could not be written; `changed` is then kept for the next write.
    // `carried`: the waiting records laid into `records`, as they were taken; once written, the
    // ones still unchanged stop waiting.
    bool saveHistory(const DictationRecords &records, const DictationRecords &carried,
                     const DictationRecords &changed);
    void saveFeedback(const std::function<Files::WriteResult()> &write);
    void appendFeedback(const std::optional<QByteArray> &line);
    // What a killed write left, removed only while no write is under way here or elsewhere.
    void removeLeftovers() const;

    const QString m_directory;
    const QString m_fileURL;
    const QString m_feedbackURL;
    // Held through a write's reading and writing of the files: one write at a time. Taken
    // before m_lock, never under it.
    mutable QMutex m_writeLock;
    // Held only to read or change m_retention, m_unsaved, m_writing and m_insideWrite, never
    // through file work.
    mutable QMutex m_lock;
    // Writes left to the worker and not yet ended; never waited on through their futures, which
    // would take a queued one out of its turn.
    void leaveToWorker(std::function<void()> write);
    QFuture<void> m_writing; // the last write left to the worker; under m_lock
    mutable QMutex m_workLock;
    mutable QWaitCondition m_workDone;
    int m_writesLeft = 0; // under m_workLock
    HistoryRetention m_retention = HistoryRetention::last200;
    DictationRecords m_unsaved; // oldest first
    std::function<void()> m_insideWrite; // under m_lock
    QList<QByteArray> m_unsavedFeedback; // lines for feedback.jsonl, in order; under m_writeLock
};
