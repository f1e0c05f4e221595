/*
 * Tracks which saves are failing, by name, and announces a run of failures once. With A and then B
 * failing, problemFound comes for A alone; A saved gives caughtUp, and B saved gives caughtUp and
 * then problemCleared. Signals are emitted after the lock is released, so a directly connected
 * slot may call back in.
 */
#include "SaveProblems.h"

#include "Support/Logging.h"

SaveProblems &SaveProblems::shared()
{
    static SaveProblems problems;
    return problems;
}

QString SaveProblems::sentence(const QString &what, const QString &reason)
{
    return QStringLiteral("Parlo couldn\u2019t save %1: %2. It keeps trying.").arg(what, reason);
}

void SaveProblems::failed(const QString &what, const QString &reason)
{
    std::optional<QString> toTell;
    {
        QMutexLocker locker(&m_lock);
        // Asked before the insert, which would make the map non-empty.
        const bool first = m_failing.isEmpty();
        m_failing.insert(what, reason);
        if (first) {
            m_told = sentence(what, reason);
            toTell = m_told;
        }
    }
    if (!toTell)
        return;
    qCWarning(lcStore).noquote() << *toTell;
    emit problemFound(*toTell);
}

void SaveProblems::saved(const QString &what)
{
    bool caught = false;
    bool cleared = false;
    {
        QMutexLocker locker(&m_lock);
        // False for a save that was not failing, so ordinary successes emit nothing.
        caught = m_failing.remove(what);
        cleared = caught && m_failing.isEmpty();
        if (cleared)
            m_told.reset();
    }
    if (caught)
        emit caughtUp(what);
    if (cleared)
        emit problemCleared();
}

std::optional<QString> SaveProblems::failing(const QString &what) const
{
    QMutexLocker locker(&m_lock);
    const auto found = m_failing.constFind(what);
    if (found == m_failing.cend())
        return std::nullopt;
    return *found;
}

std::optional<QString> SaveProblems::problem() const
{
    QMutexLocker locker(&m_lock);
    return m_told;
}
