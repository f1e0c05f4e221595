/*
 * Keeps the sent key events in a queue, oldest first, and lets each one be used up by a single
 * matching read. Both sent and claim drop expired notes first, under the same lock.
 */
#include "SyntheticKeyLog.h"

#include <algorithm>

void SyntheticKeyLog::sent(quint32 code, bool down, TimePoint at)
{
    std::lock_guard lock(m_mutex);
    dropExpired(at);
    m_notes.push_back({code, down, at});
    ++m_sent;
}

bool SyntheticKeyLog::claim(quint32 code, bool down, TimePoint readAt)
{
    std::lock_guard lock(m_mutex);
    dropExpired(readAt);
    const auto found = std::find_if(m_notes.begin(), m_notes.end(), [&](const Note &note) {
        return note.code == code && note.down == down && note.at <= readAt;
    });
    if (found == m_notes.end())
        return false;
    m_notes.erase(found);
    return true;
}

long long SyntheticKeyLog::sentCount() const
{
    std::lock_guard lock(m_mutex);
    return m_sent;
}

void SyntheticKeyLog::dropExpired(TimePoint now)
{
    // Stops at the first note that is still fresh, which relies on notes being added in time
    // order.
    while (!m_notes.empty() && m_notes.front().at + unclaimedLifetime < now)
        m_notes.pop_front();
}
