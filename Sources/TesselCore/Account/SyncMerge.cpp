/*
 * Reconciles this machine's lists with the account's document by way of the base both were last
 * known to share. sync first pulls back stamps from the future; record then turns the local lists
 * into entries by comparing them with the lists read out of the base. mergeEntries settles each
 * key against the remote, and after uniting and pruning, materialize turns the result back into
 * lists. A deletion travels as an entry without a value, so a key that is simply absent means
 * unknown, not removed. No state is kept between calls: the time is passed in, and the stamps must
 * be seconds of that same clock.
 */
#include "SyncMerge.h"

#include "Account/SyncAlike.h"
#include "Account/SyncCoding.h"
#include "Support/Json.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace SyncMerge {

namespace {

SyncDocument empty()
{
    return {};
}

// The first element wins when two give the same key.
Values<bool> wordMap(const QStringList &words)
{
    Values<bool> map;
    for (const QString &word : words)
        map.emplace(word, true);
    return map;
}

// Keyed by id; the place in the list is not carried over, so moving a snippet without editing it
// counts as no change.
Values<SyncDocument::SnippetValue> snippetMap(const QList<Snippet> &snippets)
{
    Values<SyncDocument::SnippetValue> map;
    for (const Snippet &snippet : snippets)
        map.emplace(JsonCoding::uuidText(snippet.id),
                    SyncDocument::SnippetValue {snippet.cue, snippet.text});
    return map;
}

Values<Correction> correctionMap(const QList<Correction> &corrections)
{
    Values<Correction> map;
    for (const Correction &correction : corrections)
        map.emplace(JsonCoding::uuidText(correction.id), correction);
    return map;
}

Values<QString> preferenceMap(const QMap<QString, QString> &preferences)
{
    Values<QString> map;
    for (auto it = preferences.begin(); it != preferences.end(); ++it)
        map.emplace(it.key(), it.value());
    return map;
}

QString orderText(const Json &value)
{
    // A value that cannot be encoded must not abort the merge, so it gets the empty text. If both
    // sides fail, neither is the greater and mergeEntries keeps the local one.
    try {
        return QString::fromUtf8(SyncCoding::encode(value));
    } catch (const std::exception &) {
        return {};
    }
}

// A live entry stays at any age. A deletion goes once its age reaches the limit: stamped 1000, it
// is kept at 15552999 and dropped at 15553000. Until then it has to stay, because without it an
// old live entry from another machine would bring the value back.
template<typename V> bool keep(const SyncDocument::Entry<V> &entry, double now)
{
    return entry.isLive() || now - entry.at < deletionLifetime;
}

template<typename V> void pruneDeletions(SyncDocument::Map<V> &map, double now)
{
    std::erase_if(map, [now](const auto &pair) { return !keep(pair.second, now); });
}

template<typename V> void clampFuture(SyncDocument::Map<V> &map, double now)
{
    // Only stamps strictly beyond the tolerance change: with now at 1000, 1300 stays and 1301
    // becomes 1000.
    for (auto &[key, entry] : map) {
        if (entry.at > now + futureTolerance)
            entry.at = now;
    }
}

// A base entry stamped in the future was recorded while this machine's clock ran ahead. The
// remote holds that key as written then or as edited since: the entry goes just below the
// remote's stamp, so an edit made elsewhere wins and an unchanged value changes nothing.
template<typename V>
void clampFutureBelow(SyncDocument::Map<V> &map, const SyncDocument::Map<V> &remote, double now)
{
    for (auto &[key, entry] : map) {
        if (entry.at <= now + futureTolerance)
            continue;
        const auto theirs = remote.find(key);
        // The minimum with now matters because a remote stamp may itself lie up to 300 seconds
        // ahead. With now at 1000, a remote stamp of 900 gives the number just below 900, and one
        // of 1200 gives 1000.
        entry.at = theirs == remote.end()
            ? now
            : std::min(now,
                       std::nextafter(theirs->second.at, -std::numeric_limits<double>::infinity()));
    }
}

} // namespace

template<typename V>
SyncDocument::Map<V> diff(const Values<V> &old, const Values<V> &new_, SyncDocument::Map<V> into,
                          double now)
{
    // Equal values are skipped so that their entries keep their old stamps; stamping them now
    // would let an untouched value beat a real edit made elsewhere. A key that `into` holds as a
    // deletion and that is back in the new values becomes live again.
    for (const auto &[key, value] : new_) {
        const auto before = old.find(key);
        if (before != old.end() && SyncValues::equal(before->second, value))
            continue;
        // Replace the node so the key keeps the local spelling.
        into.erase(key);
        into.emplace(key, SyncDocument::Entry<V> {value, now});
    }
    // A removed key gets a deletion entry instead of just being erased: mergeEntries would take an
    // absent key back from the remote.
    for (const auto &[key, value] : old) {
        if (new_.contains(key))
            continue;
        into.erase(key);
        into.emplace(key, SyncDocument::Entry<V> {std::nullopt, now});
    }
    return into;
}

template<typename V>
SyncDocument::Map<V> mergeEntries(const SyncDocument::Map<V> &local,
                                  const SyncDocument::Map<V> &remote)
{
    SyncDocument::Map<V> result = local;
    // A key only the remote has is taken over even when it is a deletion, so that the deletion is
    // passed on.
    for (const auto &[key, theirs] : remote) {
        const auto it = result.find(key);
        bool takeTheirs = false;
        if (it == result.end())
            takeTheirs = true;
        else {
            const auto &mine = it->second;
            // The rules for equal stamps give the same outcome whichever side is local: a deletion
            // beats a value from either side, and the greater order text beats the smaller. Two
            // machines merging the same pair in opposite directions therefore agree. Equal texts
            // leave the local entry.
            if (theirs.at != mine.at)
                takeTheirs = theirs.at > mine.at;
            else if (!theirs.isLive())
                takeTheirs = true;
            else if (!mine.isLive())
                takeTheirs = false;
            else
                takeTheirs = SyncText::before(order(*mine.value), order(*theirs.value));
        }
        if (!takeTheirs)
            continue;
        // emplace would leave an existing entry untouched, so the old one goes first; the key then
        // also takes the remote's spelling.
        if (it != result.end())
            result.erase(it);
        result.emplace(key, theirs);
    }
    return result;
}

// The templates are defined here and not in the header, so other source files can only link
// against the instantiations listed. A new value type needs a line for diff, one for mergeEntries
// and an overload of order.
template SyncDocument::Map<bool> diff(const Values<bool> &, const Values<bool> &,
                                      SyncDocument::Map<bool>, double);
template SyncDocument::Map<QString> diff(const Values<QString> &, const Values<QString> &,
                                         SyncDocument::Map<QString>, double);
template SyncDocument::Map<SyncDocument::SnippetValue>
diff(const Values<SyncDocument::SnippetValue> &, const Values<SyncDocument::SnippetValue> &,
     SyncDocument::Map<SyncDocument::SnippetValue>, double);
template SyncDocument::Map<Correction> diff(const Values<Correction> &, const Values<Correction> &,
                                            SyncDocument::Map<Correction>, double);
template SyncDocument::Map<bool> mergeEntries(const SyncDocument::Map<bool> &,
                                              const SyncDocument::Map<bool> &);
template SyncDocument::Map<QString> mergeEntries(const SyncDocument::Map<QString> &,
                                                 const SyncDocument::Map<QString> &);
template SyncDocument::Map<SyncDocument::SnippetValue>
mergeEntries(const SyncDocument::Map<SyncDocument::SnippetValue> &,
             const SyncDocument::Map<SyncDocument::SnippetValue> &);
template SyncDocument::Map<Correction> mergeEntries(const SyncDocument::Map<Correction> &,
                                                    const SyncDocument::Map<Correction> &);

QString order(bool word)
{
    return orderText(SyncCoding::valueJson(word));
}

QString order(const QString &preference)
{
    return orderText(SyncCoding::valueJson(preference));
}

QString order(const SyncDocument::SnippetValue &snippet)
{
    return orderText(SyncCoding::valueJson(snippet));
}

QString order(const Correction &correction)
{
    // valueJson runs before orderText is entered, so what it throws has to be caught here.
    try {
        return orderText(SyncCoding::valueJson(correction));
    } catch (const std::exception &) {
        return {}; // an invalid date
    }
}

SyncLocal materialize(const SyncDocument &document)
{
    SyncLocal local;

    // The map walks keys in text order, so a stable sort by stamp breaks ties by key.
    std::vector<std::pair<double, QString>> words;
    for (const auto &[key, entry] : document.words) {
        if (entry.isLive())
            words.emplace_back(entry.at, key);
    }
    std::stable_sort(words.begin(), words.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &word : words)
        local.words.append(word.second);

    struct Keyed
    {
        QString lowerCue;
        QString idText;
        Snippet snippet;
    };
    std::vector<Keyed> snippets;
    // An entry whose key is not a UUID is left out of the lists but stays in the document. As
    // record reads its base through this function too, the missing snippet is not mistaken for a
    // deletion.
    for (const auto &[key, entry] : document.snippets) {
        if (!entry.isLive())
            continue;
        const auto id = JsonCoding::parseUuid(key);
        if (!id)
            continue;
        snippets.push_back({SyncText::lowercased(entry.value->cue), JsonCoding::uuidText(*id),
                            Snippet {*id, entry.value->cue, entry.value->text}});
    }
    std::stable_sort(snippets.begin(), snippets.end(), [](const Keyed &a, const Keyed &b) {
        if (const int c = SyncText::compare(a.lowerCue, b.lowerCue); c != 0)
            return c < 0;
        return SyncText::before(a.idText, b.idText);
    });
    for (const Keyed &keyed : snippets)
        local.snippets.append(keyed.snippet);

    for (const auto &[key, entry] : document.corrections) {
        if (entry.isLive())
            local.corrections.append(*entry.value);
    }
    // The order has to be fixed because SyncLocal compares its lists element by element: the same
    // corrections in another order would count as a change.
    std::stable_sort(local.corrections.begin(), local.corrections.end(),
                     [](const Correction &a, const Correction &b) {
                         if (a.date != b.date)
                             return a.date < b.date;
                         return JsonCoding::uuidText(a.id) < JsonCoding::uuidText(b.id);
                     });

    for (const auto &[key, entry] : document.preferences) {
        if (entry.isLive())
            local.preferences.insert(key, *entry.value);
    }
    return local;
}

// The comparison is with the lists read out of `onto`, while the entries are written over its own
// maps, so older deletions and unchanged entries pass through with their stamps.
SyncDocument record(const SyncLocal &local, const SyncDocument &onto, double now)
{
    const SyncLocal base = materialize(onto);
    SyncDocument recorded;

    recorded.words = diff(wordMap(base.words), wordMap(local.words), onto.words, now);
    // Words stamped just now would otherwise tie and be sorted by key. The offset is the place in
    // the whole list: with now at 100 and a, c, b where only a is known, c gets 100.001 and b gets
    // 100.002, so materialize returns c before b.
    for (qsizetype i = 0; i < local.words.size(); ++i) {
        const auto it = recorded.words.find(local.words.at(i));
        if (it != recorded.words.end() && it->second.at == now)
            it->second.at = now + double(i) * wordStampSpacing;
    }

    recorded.snippets
        = diff(snippetMap(base.snippets), snippetMap(local.snippets), onto.snippets, now);
    recorded.corrections = diff(correctionMap(base.corrections), correctionMap(local.corrections),
                                onto.corrections, now);
    recorded.preferences = diff(preferenceMap(base.preferences), preferenceMap(local.preferences),
                                onto.preferences, now);
    return recorded;
}

SyncDocument withoutFutureStamps(SyncDocument document, double now)
{
    clampFuture(document.words, now);
    clampFuture(document.snippets, now);
    clampFuture(document.corrections, now);
    clampFuture(document.preferences, now);
    return document;
}

SyncDocument baseWithoutFutureStamps(SyncDocument base, const SyncDocument &remote, double now)
{
    clampFutureBelow(base.words, remote.words, now);
    clampFutureBelow(base.snippets, remote.snippets, now);
    clampFutureBelow(base.corrections, remote.corrections, now);
    clampFutureBelow(base.preferences, remote.preferences, now);
    return base;
}

SyncDocument pruned(SyncDocument document, double now)
{
    pruneDeletions(document.words, now);
    pruneDeletions(document.snippets, now);
    pruneDeletions(document.preferences, now);

    std::vector<std::pair<QString, QDateTime>> live;
    for (const auto &[key, entry] : document.corrections) {
        if (entry.isLive())
            live.emplace_back(key, entry.value->date);
    }
    if (live.size() > size_t(liveCorrectionLimit)) {
        // Newest first; of equal dates the greater key first.
        std::sort(live.begin(), live.end(), [](const auto &a, const auto &b) {
            // Keys are distinct, so this order leaves no ties, and the same set of corrections
            // loses the same ones on every machine.
            if (a.second != b.second)
                return a.second > b.second;
            return SyncText::compare(a.first, b.first) > 0;
        });
        // With 43 live corrections, places 40 to 42 are erased. They leave no deletion entry,
        // unlike a correction the user removed.
        for (size_t i = liveCorrectionLimit; i < live.size(); ++i)
            document.corrections.erase(live[i].first);
    }
    pruneDeletions(document.corrections, now);
    return document;
}

Result sync(const SyncLocal &local, const std::optional<SyncDocument> &base,
            const std::optional<SyncDocument> &remote, double now)
{
    // The remote comes first, since the base is then placed below the remote's corrected stamps.
    const SyncDocument other = withoutFutureStamps(remote ? *remote : empty(), now);
    SyncDocument recorded
        = record(local, baseWithoutFutureStamps(base ? *base : empty(), other, now), now);
    // A machine without a base takes the account's preferences as they are.
    if (!base && remote) {
        // Recorded against an empty base, the local preferences are all stamped now and would beat
        // the account's older ones. Removing the keys the remote has, deleted ones included, lets
        // the remote decide them; preferences it lacks are still added.
        for (const auto &[key, entry] : remote->preferences)
            recorded.preferences.erase(key);
    }

    SyncDocument merged;
    merged.words = mergeEntries(recorded.words, other.words);
    merged.snippets = mergeEntries(recorded.snippets, other.snippets);
    merged.corrections = mergeEntries(recorded.corrections, other.corrections);
    merged.preferences = mergeEntries(recorded.preferences, other.preferences);

    Result result;
    // Uniting comes before pruning so that corrections made alike count once towards the limit.
    result.document = pruned(SyncAlike::united(std::move(merged)), now);
    // Read from the pruned document and not from the merged one: a correction cut by the limit
    // must leave the local list too, or the next record would add it again as new.
    result.local = materialize(result.document);
    return result;
}

} // namespace SyncMerge
