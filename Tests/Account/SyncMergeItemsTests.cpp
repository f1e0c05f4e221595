// Snippets and corrections merged from the base, this machine and the service, and the items
// two machines made alike before they met.
#include "Account/SyncMerge.h"
#include "SyncFixtures.h"

#include <gtest/gtest.h>

using namespace SyncFixtures;
using Snippets = SyncDocument::Map<SyncDocument::SnippetValue>;
using Fixes = SyncDocument::Map<Correction>;

namespace {

// Stamps are in seconds, and an age of exactly this much already counts as expired, so a deletion
// stamped now - lifetime is dropped.
constexpr double lifetime = SyncMerge::deletionLifetime;

// ---------------------------------------------------------------------------------------------
// Snippets

QList<Snippet> snippetList(std::initializer_list<std::tuple<int, const char *, const char *>> items)
{
    QList<Snippet> list;
    for (const auto &[n, cue, text] : items)
        list.append(Snippet {uuid(n), QString::fromUtf8(cue), QString::fromUtf8(text)});
    return list;
}

// The local side is a plain list without stamps; the base and remote sides are stamped maps. A
// base or remote of std::nullopt means there is no such document at all, while an empty map is a
// document that holds no snippets.
struct SnippetRow
{
    const char *name;
    std::optional<Snippets> base;
    QList<Snippet> local;
    std::optional<Snippets> remote;
    Snippets merged;
};

std::optional<SyncDocument> snippets(std::optional<Snippets> map)
{
    return documentOf(map);
}

// The local list is compared with the base: an item that is new or changed gets the stamp now, and
// one that is missing becomes a deletion stamped now. The outcome is merged with the remote map,
// where the later stamp wins. When an item is edited locally and deleted remotely earlier, the
// edit has now and the deletion now - 500, so the edit stays.
TEST(SyncMergeSnippets, MergesBaseLocalAndRemote)
{
    const auto v1 = snippet("sig", "Best, Ana");
    const auto v2 = snippet("sig", "Cheers, Ana");
    const auto v3 = snippet("sig", "Regards, Ana");
    // "unchanged locally, edited remotely" shows why the base is needed. The local text equals v1,
    // so the entry keeps now - 900 and loses to v3 at now - 500; stamped now merely for being
    // present, it would overwrite the newer text. The row with the decomposed cue applies the same
    // rule to spelling: it is no change, so the old stamp stays.
    const std::vector<SnippetRow> rows {
        {"added on both sides",
         Snippets {},
         snippetList({{1, "sig", "Best, Ana"}}),
         Snippets {{key(2), live(snippet("addr", "1 Main St"), now - 100)}},
         {{key(1), live(v1, now)}, {key(2), live(snippet("addr", "1 Main St"), now - 100)}}},
        {"edited locally, deleted remotely earlier",
         Snippets {{key(1), live(v1, now - 900)}},
         snippetList({{1, "sig", "Cheers, Ana"}}),
         Snippets {{key(1), gone<SyncDocument::SnippetValue>(now - 500)}},
         {{key(1), live(v2, now)}}},
        {"deleted locally, edited remotely earlier",
         Snippets {{key(1), live(v1, now - 900)}},
         {},
         Snippets {{key(1), live(v3, now - 500)}},
         {{key(1), gone<SyncDocument::SnippetValue>(now)}}},
        {"deleted locally, edited remotely later",
         Snippets {{key(1), live(v1, now - 900)}},
         {},
         Snippets {{key(1), live(v3, now + 1)}},
         {{key(1), live(v3, now + 1)}}},
        {"edited on both sides: the later stamp wins",
         Snippets {{key(1), live(v1, now - 900)}},
         snippetList({{1, "sig", "Cheers, Ana"}}),
         Snippets {{key(1), live(v3, now - 500)}},
         {{key(1), live(v2, now)}}},
        {"unchanged locally, edited remotely",
         Snippets {{key(1), live(v1, now - 900)}},
         snippetList({{1, "sig", "Best, Ana"}}),
         Snippets {{key(1), live(v3, now - 500)}},
         {{key(1), live(v3, now - 500)}}},
        {"a canonically equal text is no change",
         Snippets {{key(1), live(snippet("caf\u00e9", "x"), now - 900)}},
         {Snippet {uuid(1), QStringLiteral("cafe\u0301"), QStringLiteral("x")}},
         std::nullopt,
         {{key(1), live(snippet("caf\u00e9", "x"), now - 900)}}},
        {"old deletion expires",
         Snippets {{key(1), gone<SyncDocument::SnippetValue>(now - lifetime)}},
         {},
         std::nullopt,
         {}},
    };
    for (const SnippetRow &row : rows) {
        SyncLocal local;
        local.snippets = row.local;
        const auto result = SyncMerge::sync(local, snippets(row.base), snippets(row.remote), now);
        EXPECT_EQ(describe(result.document.snippets), describe(row.merged)) << row.name;
        EXPECT_TRUE(SyncValues::equalMaps(result.document.snippets, row.merged)) << row.name;
    }
}

// The stamps are equal and B's encoded text is the greater, so B must win as the first argument
// and as the second. If the side decided, two machines merging the same pair in opposite order
// would keep different texts.
TEST(SyncMergeSnippets, EqualStampsTakeTheGreaterOrderTextOnEitherSide)
{
    const Snippets a {{key(1), live(snippet("sig", "A"), now - 950)}};
    const Snippets b {{key(1), live(snippet("sig", "B"), now - 950)}};
    EXPECT_TRUE(SyncValues::equalMaps(SyncMerge::mergeEntries(a, b), b));
    EXPECT_TRUE(SyncValues::equalMaps(SyncMerge::mergeEntries(b, a), b));
}

// A local snippet carries a QUuid, so this key can have no counterpart in the local list. Its
// absence there must not be recorded as a deletion: the entry has to come out live with its old
// stamp, now - 900.
TEST(SyncMergeSnippets, KeyThatIsNoIdentifierStaysButGivesNoSnippet)
{
    SyncDocument base;
    base.snippets.emplace("not-a-uuid", live(snippet("x", "y"), now - 900));
    const auto result = SyncMerge::sync(SyncLocal {}, base, base, now);
    EXPECT_EQ(result.document, base);
    EXPECT_TRUE(result.local.snippets.isEmpty());
}

// "Alpha" and "alpha" are equal once lower-cased, so the ids decide and 2 comes before 3. "beta"
// has the smallest id and still comes last, because the cue is compared first.
TEST(SyncMergeSnippets, MaterialisedByLowerCasedCueThenIdentifier)
{
    SyncDocument d;
    d.snippets.emplace(key(1), live(snippet("beta", "1"), 1));
    d.snippets.emplace(key(3), live(snippet("alpha", "3"), 1));
    d.snippets.emplace(key(2), live(snippet("Alpha", "2"), 1));
    QStringList cues;
    for (const Snippet &s : SyncMerge::materialize(d).snippets)
        cues.append(s.cue);
    EXPECT_EQ(cues, QStringList({"Alpha", "alpha", "beta"}));
}

// ---------------------------------------------------------------------------------------------
// Corrections

std::optional<SyncDocument> fixes(std::optional<Fixes> map)
{
    return documentOf(map);
}

// Corrections follow the same rule as snippets. Where the remote edit is stamped later, the local
// one gets now and loses to now + 2. In the last row both sides hold the expired deletion, and
// neither may bring it back.
TEST(SyncMergeCorrections, MergesBaseLocalAndRemote)
{
    const Correction c1 = correction(1, 1700000000);
    const Correction c2 = correction(2, 1700000100, "why", "y");
    Correction c1Edited = c1;
    c1Edited.wrote = QStringLiteral("\\xi");
    Correction c1Remote = c1;
    c1Remote.wrote = QStringLiteral("\\chi");
    struct Row
    {
        const char *name;
        std::optional<Fixes> base;
        QList<Correction> local;
        std::optional<Fixes> remote;
        Fixes merged;
    };
    const std::vector<Row> rows {
        {"added on both sides",
         Fixes {},
         {c1},
         Fixes {{key(2), live(c2, now - 100)}},
         {{key(1), live(c1, now)}, {key(2), live(c2, now - 100)}}},
        {"edited locally, deleted remotely earlier",
         Fixes {{key(1), live(c1, now - 900)}},
         {c1Edited},
         Fixes {{key(1), gone<Correction>(now - 500)}},
         {{key(1), live(c1Edited, now)}}},
        {"deleted locally, edited remotely earlier",
         Fixes {{key(1), live(c1, now - 900)}},
         {},
         Fixes {{key(1), live(c1Remote, now - 500)}},
         {{key(1), gone<Correction>(now)}}},
        {"edited on both sides, remote stamped later",
         Fixes {{key(1), live(c1, now - 900)}},
         {c1Edited},
         Fixes {{key(1), live(c1Remote, now + 2)}},
         {{key(1), live(c1Remote, now + 2)}}},
        {"deletion expires",
         Fixes {{key(1), gone<Correction>(now - lifetime)}},
         {},
         Fixes {{key(1), gone<Correction>(now - lifetime)}},
         {}},
    };
    for (const Row &row : rows) {
        SyncLocal local;
        local.corrections = row.local;
        const auto result = SyncMerge::sync(local, fixes(row.base), fixes(row.remote), now);
        EXPECT_EQ(describe(result.document.corrections), describe(row.merged)) << row.name;
        EXPECT_TRUE(SyncValues::equalMaps(result.document.corrections, row.merged)) << row.name;
    }
}

// Changes one field at a time and calls record without a remote document, so the stamp can come
// only from the comparison with the base. A field left out of that comparison would leave its edit
// at now - 900.
TEST(SyncMergeCorrections, AnyChangedFieldIsStampedNow)
{
    const Correction original = correction(1, 1700000000);
    std::vector<Correction> changed(5, original);
    changed[0].id = uuid(1); // same id: the key; a new id is a new entry, covered below
    changed[0].date = original.date.addSecs(1);
    changed[1].said = QStringLiteral("eggs");
    changed[2].mode = DictationMode::equation;
    changed[3].wrote = QStringLiteral("X");
    changed[4].id = uuid(9);
    const Fixes base {{key(1), live(original, now - 900)}};
    for (size_t i = 0; i < changed.size(); ++i) {
        SyncLocal local;
        local.corrections = {changed[i]};
        const SyncDocument recorded = SyncMerge::record(local, *fixes(base), now);
        // The key comes from the changed item's own id, since changed[4] is expected under id 9,
        // where the base has nothing.
        const QString k = JsonCoding::uuidText(changed[i].id);
        ASSERT_TRUE(recorded.corrections.contains(k)) << i;
        EXPECT_EQ(recorded.corrections.at(k), live(changed[i], now)) << i;
    }
    // The counter-case: an untouched correction keeps its old stamp. Without it, a record that
    // stamped everything now would pass the loop above.
    SyncLocal same;
    same.corrections = {original};
    EXPECT_EQ(SyncMerge::record(same, *fixes(base), now), *fixes(base));
}

TEST(SyncMergeCorrections, OnlyTheFortyNewestLiveCorrectionsStay)
{
    // 41 corrections, the oldest two sharing a date: the one with the smaller key goes, and no
    // deletion is left for it.
    SyncLocal local;
    // std::max(n, 2) gives numbers 1 and 2 the same date, 1700000002, and 3 to 41 a later second
    // each. The said texts must differ, because sync unites corrections alike in mode and texts;
    // with equal texts one would be left and the limit would not be reached.
    for (int n = 1; n <= 41; ++n)
        local.corrections.append(
            correction(n, 1700000000 + std::max(n, 2), QStringLiteral("eks %1").arg(n)));
    const auto result = SyncMerge::sync(local, std::nullopt, std::nullopt, now);
    EXPECT_EQ(result.document.corrections.size(), 40u);
    EXPECT_FALSE(result.document.corrections.contains(key(1)));
    EXPECT_TRUE(result.document.corrections.contains(key(2)));
    EXPECT_EQ(result.local.corrections.size(), 40);
    EXPECT_EQ(result.local.corrections.front().id, uuid(2));
}

// There are 41 entries, but one is a deletion ten seconds old, so the 40 live ones are within the
// limit and nothing may go. The forty share the same default texts and mode and still stay apart:
// pruned does not unite alike items.
TEST(SyncMergeCorrections, LimitCountsOnlyLiveEntries)
{
    SyncDocument d;
    for (int n = 1; n <= 40; ++n)
        d.corrections.emplace(key(n), live(correction(n, 1700000000 + n), now - 990));
    d.corrections.emplace(key(99), gone<Correction>(now - 10));
    EXPECT_EQ(SyncMerge::pruned(d, now), d);
}

TEST(SyncMergeCorrections, MaterialisedByDateThenIdentifier)
{
    SyncDocument d;
    d.corrections.emplace(key(3), live(correction(3, 20), 1));
    d.corrections.emplace(key(2), live(correction(2, 10), 1));
    d.corrections.emplace(key(1), live(correction(1, 20), 1));
    QList<QUuid> ids;
    for (const Correction &c : SyncMerge::materialize(d).corrections)
        ids.append(c.id);
    EXPECT_EQ(ids, QList<QUuid>({uuid(2), uuid(1), uuid(3)}));
}

// ---------------------------------------------------------------------------------------------
// Items two machines made alike

Correction fix(int n, qint64 date, const char *said, const char *wrote,
               DictationMode mode = DictationMode::dictate)
{
    Correction c = correction(n, date, QString::fromUtf8(said), QString::fromUtf8(wrote));
    c.mode = mode;
    return c;
}

// Each machine made one item before they met: this machine's (id 1 for a snippet, 1 for a
// correction) is new locally, the other's (id 2) is on the service already.
struct AlikeRow
{
    const char *name;
    // A row fills one pair, either mine and theirs or myFix and theirFix. The loop tests only mine
    // to choose, then reads the partner without a check, so a new row must fill both halves of its
    // pair.
    std::optional<SyncDocument::SnippetValue> mine;
    std::optional<SyncDocument::SnippetValue> theirs;
    std::optional<Correction> myFix;
    std::optional<Correction> theirFix;
    int left; // items after the merge
};

// Alike means the same cue and text for a snippet, and the same mode, said and written text for a
// correction. Composed and decomposed spellings are the same; another letter case or a trailing
// space is not. The date does not count, so a fix repeated 86400 seconds later is still one.
TEST(SyncMergeAlike, ItemsMadeAlikeOnTwoMachinesAreOneAndNearAlikeOnesStayTwo)
{
    const qint64 day = 1700000000;
    const std::vector<AlikeRow> rows {
        {"the same snippet", snippet("sig", "Best, Ana"), snippet("sig", "Best, Ana"), {}, {}, 1},
        {"the same snippet, composed apart",
         snippet("caf\u00e9", "x"),
         snippet("cafe\u0301", "x"),
         {},
         {},
         1},
        {"the same cue, another text",
         snippet("sig", "Best, Ana"),
         snippet("sig", "Best, Anna"),
         {},
         {},
         2},
        {"the same text, another cue",
         snippet("sig", "Best, Ana"),
         snippet("sign", "Best, Ana"),
         {},
         {},
         2},
        {"a cue in another case", snippet("sig", "Best"), snippet("Sig", "Best"), {}, {}, 2},
        {"a text with a trailing space",
         snippet("sig", "Best"),
         snippet("sig", "Best "),
         {},
         {},
         2},
        {"the same fix on another day",
         {},
         {},
         fix(1, day, "kay naught", "k_0"),
         fix(2, day + 86400, "kay naught", "k_0"),
         1},
        {"the same words to another text",
         {},
         {},
         fix(1, day, "kay naught", "k_0"),
         fix(2, day, "kay naught", "k_{0}"),
         2},
        {"another text said, the same written",
         {},
         {},
         fix(1, day, "kay naught", "k_0"),
         fix(2, day, "kay nought", "k_0"),
         2},
        {"the same fix in another mode",
         {},
         {},
         fix(1, day, "kay naught", "k_0"),
         fix(2, day, "kay naught", "k_0", DictationMode::equation),
         2},
    };
    for (const AlikeRow &row : rows) {
        SyncLocal local;
        SyncDocument remote;
        if (row.mine) {
            local.snippets = {Snippet {uuid(1), row.mine->cue, row.mine->text}};
            remote.snippets.emplace(key(2), live(*row.theirs, now - 100));
        } else {
            local.corrections = {*row.myFix};
            remote.corrections.emplace(key(2), live(*row.theirFix, now - 100));
        }
        // Either machine merges first; both keep the same item.
        const auto here = SyncMerge::sync(local, SyncDocument {}, remote, now);
        // The other machine's list and base are both the document it put on the service, so it has
        // no edits of its own. Meeting the merged document five seconds later, it must reach the
        // same state without stamping anything now + 5.
        SyncLocal theirLocal = SyncMerge::materialize(remote);
        const auto there = SyncMerge::sync(theirLocal, remote, here.document, now + 5);
        const qsizetype left
            = row.mine ? here.local.snippets.size() : here.local.corrections.size();
        EXPECT_EQ(left, row.left) << row.name;
        EXPECT_EQ(there.local, here.local) << row.name;
        EXPECT_EQ(there.document, here.document) << row.name;
        if (row.left == 1) {
            // The smaller id stays; the other is a deletion at its own stamp, not a new edit.
            const auto &gone = row.mine ? here.document.snippets.at(key(2)).at
                                        : here.document.corrections.at(key(2)).at;
            // A deletion stamped now would beat an edit of that item made elsewhere between now -
            // 100 and now. At its own stamp it loses to such an edit.
            EXPECT_EQ(gone, now - 100) << row.name;
            if (row.mine)
                EXPECT_EQ(here.local.snippets.front().id, uuid(1)) << row.name;
            else
                EXPECT_EQ(here.local.corrections.front().id, uuid(1)) << row.name;
        }
    }
}

TEST(SyncMergeAlike, AUnitedItemEditedLaterElsewhereComesBackAndADeletionStillWins)
{
    const auto sig = snippet("sig", "Best, Ana");
    // The other machine united the two, then this machine edits the one that went, later.
    SyncDocument base;
    base.snippets.emplace(key(1), live(sig, now - 900));
    base.snippets.emplace(key(2), live(sig, now - 800));
    SyncDocument remote;
    remote.snippets.emplace(key(1), live(sig, now - 900));
    // The deletion has the stamp of the live entry it replaces, now - 800. At equal stamps a
    // deletion wins, so the union spreads without being newer than the item.
    remote.snippets.emplace(key(2), gone<SyncDocument::SnippetValue>(now - 800));
    SyncLocal edited;
    // Item 1 is unchanged and keeps now - 900. Item 2 has a new text, so it is stamped now, beats
    // the deletion at now - 800 and comes back; being different, the two are not united again.
    edited.snippets = {Snippet {uuid(1), sig.cue, sig.text},
                       Snippet {uuid(2), sig.cue, QStringLiteral("Cheers, Ana")}};
    const auto merged = SyncMerge::sync(edited, base, remote, now);
    EXPECT_EQ(merged.local.snippets.size(), 2);

    // Deleted here after the union: the deletion wins over the item that stayed.
    SyncLocal deleted;
    // The base holds item 1 live and the list is empty, so item 1 is recorded as deleted now. Item
    // 2 is already a deletion and must not return in its place, or the snippet would reappear
    // after the user deleted it.
    const auto after = SyncMerge::sync(deleted, remote, remote, now);
    EXPECT_TRUE(after.local.snippets.isEmpty());
    EXPECT_FALSE(after.document.snippets.at(key(1)).isLive());

    // An item made alike twice on one side with the other's stays one, whichever came first.
    SyncDocument three;
    // The stamps are now - 30 for 3, now - 10 for 1 and now - 20 for 2. Base, remote and local
    // list come from this one document, so it is sync itself that has to unite them.
    for (int n : {3, 1, 2})
        three.snippets.emplace(key(n), live(sig, now - 10 * n));
    const auto one = SyncMerge::sync(SyncMerge::materialize(three), three, three, now);
    ASSERT_EQ(one.local.snippets.size(), 1);
    EXPECT_EQ(one.local.snippets.front().id, uuid(1));
}

} // namespace
