/*
 * Works out which entries of the local state differ from the agreed base, and stores them with
 * their times. over() lays the recorded entries on a base; note() records the local state against
 * that result, then keeps only what the base does not already hold. Entries noted earlier thus
 * take part in the next recording with the stamps they have.
 */
#include "SyncChanges.h"

#include "Account/SyncCoding.h"
#include "Account/SyncFile.h"
#include "Account/SyncMerge.h"

namespace {

// An entry without a value replaces one too, so a recorded deletion hides the live entry of the
// base.
template<typename V> void layOver(SyncDocument::Map<V> &base, const SyncDocument::Map<V> &entries)
{
    for (const auto &[key, entry] : entries)
        base.insert_or_assign(key, entry);
}

// The entries of `recorded` that the base lacks or holds otherwise.
template<typename V>
SyncDocument::Map<V> differing(const SyncDocument::Map<V> &recorded,
                               const SyncDocument::Map<V> &base)
{
    SyncDocument::Map<V> kept;
    for (const auto &[key, entry] : recorded) {
        const auto it = base.find(key);
        // Times count in this comparison: true at 150 is kept when the base holds true at 100.
        // Keys that only the base has are not looked at.
        if (it == base.end() || !(it->second == entry))
            kept.emplace(key, entry);
    }
    return kept;
}

} // namespace

SyncDocument SyncChanges::over(const SyncDocument &base) const
{
    SyncDocument document = base;
    layOver(document.words, entries.words);
    layOver(document.snippets, entries.snippets);
    layOver(document.corrections, entries.corrections);
    layOver(document.preferences, entries.preferences);
    return document;
}

bool SyncChanges::note(const SyncLocal &local, const SyncDocument &base, double at)
{
    // Recorded against over(base), not the bare base: a change noted at 100 already matches there,
    // so noting the same state at 160 leaves its stamp at 100.
    const SyncDocument recorded = SyncMerge::record(local, over(base), at);
    SyncDocument kept;
    kept.words = differing(recorded.words, base.words);
    kept.snippets = differing(recorded.snippets, base.snippets);
    kept.corrections = differing(recorded.corrections, base.corrections);
    kept.preferences = differing(recorded.preferences, base.preferences);
    // Tells the caller that there is nothing new to save.
    if (kept == entries)
        return false;
    entries = std::move(kept);
    return true;
}

std::optional<SyncChanges> SyncChanges::load(const QString &directory)
{
    return SyncFile::load<SyncChanges>(directory, fileName, &SyncChanges::read,
                                       "The times of unsynced changes are unreadable");
}

bool SyncChanges::save(const QString &directory) const
{
    return SyncFile::save(
        directory, fileName, [this] { return written(); },
        "The times of unsynced changes were not saved",
        QStringLiteral("the times of your unsynced changes"));
}

void SyncChanges::forget(const QString &directory)
{
    SyncFile::forget(directory, fileName);
}

SyncChanges SyncChanges::read(const QByteArray &text)
{
    const Json json = SyncCoding::decode(text);
    JsonCoding::requireObject(json, "SyncChanges");
    SyncChanges changes;
    changes.account = JsonCoding::optional<QString>(json, "account");
    // A file without the offset or the entries throws; only the account may be missing.
    changes.offset = JsonCoding::required<double>(json, "offset");
    changes.entries = SyncCoding::readDocument(JsonCoding::required<Json>(json, "entries"));
    return changes;
}

QByteArray SyncChanges::written() const
{
    Json json = Json::object();
    if (account)
        json["account"] = *account;
    json["offset"] = offset;
    json["entries"] = SyncCoding::documentJson(entries);
    return SyncCoding::encode(json);
}
