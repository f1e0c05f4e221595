/*
 * Counts the bytes that request bodies hold, by address group, by account, and in sum for
 * anonymous bodies. The helpers hold and release drop entries that fall to zero, so the maps keep
 * only current holders. A release must name the same key and amount as its hold, or the counts
 * drift.
 */
#include "BodyShares.h"

#include <QHostAddress>

namespace {

template<typename Key>
bool hold(std::unordered_map<Key, qint64> &held, const Key &key, qint64 bytes, qint64 share)
{
    // A missing entry is created at 0, and a refused first hold removes it again. With a share of
    // 100 and 70 held, 30 more fit and 31 are refused.
    qint64 &holds = held[key];
    if (holds + bytes > share) {
        if (holds == 0)
            held.erase(key);
        return false;
    }
    holds += bytes;
    return true;
}

template<typename Key>
void release(std::unordered_map<Key, qint64> &held, const Key &key, qint64 bytes)
{
    const auto it = held.find(key);
    if (it != held.end() && (it->second -= bytes) <= 0)
        held.erase(it);
}

} // namespace

QString BodyShares::addressGroup(const QString &address)
{
    const QHostAddress parsed(address);
    if (parsed.protocol() != QAbstractSocket::IPv6Protocol)
        return address;
    bool mapped = false;
    if (const quint32 ipv4 = parsed.toIPv4Address(&mapped); mapped)
        return QHostAddress(ipv4).toString();
    Q_IPV6ADDR bytes = parsed.toIPv6Address();
    // Clearing the last 8 of 16 bytes leaves the /64 prefix, so addresses that differ only there
    // share one key.
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

bool BodyShares::holdAnonymous(const QString &group, qint64 bytes)
{
    if (bytes == 0)
        return true;
    // The sum is checked before the group is charged, so a refusal leaves both counts unchanged.
    if (m_anonymous + bytes > m_limits.anonymousHeldBytes()
        || !hold(m_byGroup, group, bytes, m_limits.anonymousHeldBytesPerAddress()))
        return false;
    m_anonymous += bytes;
    return true;
}

void BodyShares::releaseAnonymous(const QString &group, qint64 bytes)
{
    if (bytes == 0)
        return;
    m_anonymous -= bytes;
    release(m_byGroup, group, bytes);
}

bool BodyShares::holdForAccount(qint64 account, qint64 bytes)
{
    return bytes == 0 || hold(m_byAccount, account, bytes, m_limits.accountHeldBytes());
}

void BodyShares::releaseForAccount(qint64 account, qint64 bytes)
{
    if (bytes != 0)
        release(m_byAccount, account, bytes);
}
