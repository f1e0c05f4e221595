/*
 * Queues sentences for the user under a lock, dropping one already waiting, and logs and signals
 * outside it, so a directly connected slot can call take.
 */
#include "DamageNotices.h"

#include "Support/Logging.h"

#include <utility>

DamageNotices &DamageNotices::shared()
{
    static DamageNotices notices;
    return notices;
}

void DamageNotices::report(const QString &sentence)
{
    {
        QMutexLocker locker(&m_lock);
        if (m_waiting.contains(sentence))
            return;
        m_waiting.append(sentence);
    }
    qCWarning(lcStore).noquote() << sentence;
    emit reported();
}

QStringList DamageNotices::take()
{
    QMutexLocker locker(&m_lock);
    return std::exchange(m_waiting, {});
}
