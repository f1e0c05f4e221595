#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <optional>

// Where the stores report whether what the user keeps reached the disk, so that the user is told,
// once, that Parlo could not save and why, and is not told again for every later save that fails
// the same way. A store that fails keeps what it could not write and writes it with its next
// save, or when asked to while a problem stands (PendingSaves in the application); once every
// store has caught up, a new failure is told again. Any thread may report; the
// signals are emitted on the reporting thread.
class SaveProblems : public QObject
{
    Q_OBJECT

public:
    // The one the stores report to.
    static SaveProblems &shared();

    // `what` is the thing kept, as the sentence names it ("your history"); `reason` is the
    // system's words ("No space left on device").
    void failed(const QString &what, const QString &reason);
    void saved(const QString &what);

    // The sentence for the user while something is not saved, nothing when all is saved.
    std::optional<QString> problem() const;
    // Why `what` is not saved, nothing when its last write landed.
    std::optional<QString> failing(const QString &what) const;

    static QString sentence(const QString &what, const QString &reason);

signals:
    // The first failure after everything was saved: the sentence for the bar.
    void problemFound(const QString &sentence);
    // Every store that failed has saved since.
    void problemCleared();
    // `what`, which had failed, was written since.
    void caughtUp(const QString &what);

private:
    mutable QMutex m_lock;
    QHash<QString, QString> m_failing; // what → reason
    std::optional<QString> m_told;
};
