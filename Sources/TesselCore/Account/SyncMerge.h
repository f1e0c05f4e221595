#pragma once

// The three-way merge of the synced data: the local state is recorded against the base as
// entries stamped now, merged key by key with the remote document (the later stamp wins, equal
// stamps are settled by a fixed tie-break), pruned, and read back out as local lists. Pure
// functions; any thread.

#include "Account/SyncDocument.h"
#include "Account/SyncLocal.h"

#include <optional>

namespace SyncMerge {

// Deletions at least this old (180 days) are dropped.
inline constexpr double deletionLifetime = 15552000;
// Only the newest live corrections stay.
inline constexpr int liveCorrectionLimit = 40;
// Stamps further than this (five minutes) ahead of now come from a machine whose clock is wrong:
// they count as now, or such an entry would win every merge until that time came.
inline constexpr double futureTolerance = 300;
// Words stamped in one run are spaced this far apart, in their local order.
inline constexpr double wordStampSpacing = 1.0 / 1000.0;

struct Result
{
    SyncDocument document;
    SyncLocal local;
};

// The merged, pruned document and the lists read out of it; snippets and corrections that two
// machines made alike are one in it (SyncAlike). A missing base or remote counts as the empty
// document, except that without a base the remote's preferences are taken as they are.
// Stamps of the remote beyond the tolerance ahead of now are merged and written as now; such
// stamps of the base go just below the remote's stamp of the same key (now when it has none).
Result sync(const SyncLocal &local, const std::optional<SyncDocument> &base,
            const std::optional<SyncDocument> &remote, double now);

// The live content of a document: words by stamp (then key), snippets by lower-cased cue (then
// id), corrections by date (then id), and the live preferences.
SyncLocal materialize(const SyncDocument &document);

// Every difference of the local state from `onto` written onto a copy of it, stamped now.
SyncDocument record(const SyncLocal &local, const SyncDocument &onto, double now);

template<typename V> using Values = std::map<QString, V, SyncText::Less>;

// `into` with every key added or changed from `old` to `new` stamped now, every key that `new`
// lacks a deletion stamped now, and every other entry kept.
template<typename V>
SyncDocument::Map<V> diff(const Values<V> &old, const Values<V> &new_, SyncDocument::Map<V> into,
                          double now);

// Key by key: the later stamp wins; at equal stamps a deletion from the remote wins, a local
// deletion stays, and of two values the one with the greater order text wins.
template<typename V>
SyncDocument::Map<V> mergeEntries(const SyncDocument::Map<V> &local,
                                  const SyncDocument::Map<V> &remote);

// The value's canonical JSON text (the sync encoder), or the empty text when it cannot be
// encoded.
QString order(bool word);
QString order(const QString &preference);
QString order(const SyncDocument::SnippetValue &snippet);
QString order(const Correction &correction);

// The document with every stamp beyond the tolerance ahead of now set to now.
SyncDocument withoutFutureStamps(SyncDocument document, double now);

// The base with every stamp beyond the tolerance ahead of now set just below the remote's stamp
// of its key, or to now when the remote lacks the key.
SyncDocument baseWithoutFutureStamps(SyncDocument base, const SyncDocument &remote, double now);

// Without deletions at least 180 days old, and without the live corrections beyond the 40
// newest (by their own date).
SyncDocument pruned(SyncDocument document, double now);

} // namespace SyncMerge
