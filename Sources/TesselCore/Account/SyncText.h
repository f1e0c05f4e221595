#pragma once

// The text order of the sync data: texts compare by their Unicode scalar values after canonical
// composition (NFC), so canonically equivalent texts are equal. Every installation must sort and
// break ties the same way, so nothing here depends on the locale.

#include <QString>

namespace SyncText {

// Negative, zero or positive as `a` is before, equal to or after `b`.
int compare(const QString &a, const QString &b);
inline bool before(const QString &a, const QString &b)
{
    return compare(a, b) < 0;
}
inline bool same(const QString &a, const QString &b)
{
    return compare(a, b) == 0;
}

// Full Unicode lower-case mapping, locale independent.
QString lowercased(const QString &text);

// Orders map keys, so canonically equivalent keys are one key.
struct Less
{
    bool operator()(const QString &a, const QString &b) const { return compare(a, b) < 0; }
};

} // namespace SyncText
