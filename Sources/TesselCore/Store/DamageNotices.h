#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

// What the stores took away from the user's files on their own, and why: a file they could not
// read moved aside, lines they could not read left out, records over the history's limit cut.
// Each is logged when it happens and told to the user once, on the History page, which takes
// it from here. Any thread may report; `reported` is emitted on the reporting thread.
class DamageNotices : public QObject
{
    Q_OBJECT

public:
    // The one the stores report to.
    static DamageNotices &shared();

    // `sentence` is for the user; it names files, never what they held.
    void report(const QString &sentence);
    // The sentences not told yet, oldest first; they are not given again.
    QStringList take();

signals:
    void reported();

private:
    QMutex m_lock;
    QStringList m_waiting;
};
