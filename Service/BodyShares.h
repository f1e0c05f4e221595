#pragma once

// What request bodies hold of the bytes the service holds, by who stands behind them, so that a
// few clients cannot take it whole: bodies no account stands behind (the sign-in steps) share a
// small part of it, of which one address holds a small part again (an IPv6 /64, what one client
// is given, counts as one address); a proven account's bodies come from the whole, each account
// at most its share (ServiceLimits). Not thread-safe: the HTTP layer keeps it under its mutex.

#include "ServiceLimits.h"

#include <QHash>
#include <QString>
#include <unordered_map>

class BodyShares
{
public:
    explicit BodyShares(const ServiceLimits &limits) : m_limits(limits) { }

    // Who an address counts as: an IPv6 address by its /64, an IPv4 address (also written as
    // IPv6) and anything else as it stands.
    static QString addressGroup(const QString &address);

    // Holds `bytes` of an anonymous body from `group`; false when the group or all anonymous
    // bodies would go beyond their share.
    bool holdAnonymous(const QString &group, qint64 bytes);
    void releaseAnonymous(const QString &group, qint64 bytes);
    // Holds `bytes` of a body of `account`; false when the account would go beyond its share.
    // The bytes held in all are counted apart.
    bool holdForAccount(qint64 account, qint64 bytes);
    void releaseForAccount(qint64 account, qint64 bytes);

private:
    ServiceLimits m_limits;
    qint64 m_anonymous = 0;
    std::unordered_map<QString, qint64> m_byGroup;
    std::unordered_map<qint64, qint64> m_byAccount;
};
