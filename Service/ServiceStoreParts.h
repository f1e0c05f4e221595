#pragma once

// What the files of ServiceStore share (ServiceStore.cpp: the connection and its transactions;
// ServiceStoreSchema.cpp, ServiceStoreCodes.cpp, ServiceStoreAccounts.cpp, ServiceStoreData.cpp:
// the tables they read and write). Not for use outside them.

#include "ServiceStore.h"

#include <QDateTime>
#include <optional>
#include <type_traits>

namespace ServiceStoreParts {

inline qint64 wallClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// An optional choice as stored: -1 for none, else 0 or 1.
inline int tri(std::optional<bool> value)
{
    return value ? int(*value) : -1;
}

inline std::optional<bool> fromTri(int value)
{
    if (value < 0)
        return std::nullopt;
    return value != 0;
}

} // namespace ServiceStoreParts

template<typename F> auto ServiceStore::transaction(F &&work)
{
    begin();
    ++m_transactionDepth;
    struct Depth
    {
        int &depth;
        ~Depth() { --depth; }
    } depth {m_transactionDepth};
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            commit();
        } else {
            auto result = work();
            commit();
            return result;
        }
    } catch (...) {
        rollback();
        if (m_down)
            throw Unavailable("the database connection was lost");
        throw;
    }
}
