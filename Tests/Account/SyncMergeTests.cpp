// Words and preferences merged from the base, this machine and the service, and the whole
// document: the stamps, the order of merges and the order of texts.
#include "Account/SyncMerge.h"
#include "SyncFixtures.h"

#include <gtest/gtest.h>

using namespace SyncFixtures;
using Words = SyncDocument::Map<bool>;
using Prefs = SyncDocument::Map<QString>;

namespace {

constexpr double lifetime = SyncMerge::deletionLifetime;

std::optional<SyncDocument> words(std::optional<Words> map)
{
    return documentOf(map);
}

// ---------------------------------------------------------------------------------------------
// Words

struct WordRow
{
    const char *name;
    std::optional<Words> base;
    QStringList local;
    std::optional<Words> remote;
    Words merged;
    // The words as the machine would list them: live entries only, by stamp and not by text. In
    // the first row "beta" at now - 100 comes before "alpha" at now.
    QStringList listed;
};

// A word is its own key, so there is no edit, only adding and deleting. A word missing from the
// base is new and gets the stamp now; a base word missing from the local list becomes a deletion
// stamped now. Without a base every local word is new, which is why "alpha" at now beats the
// remote deletion at now - 500 and comes back.
TEST(SyncMergeWords, MergesBaseLocalAndRemote)
{
    // The last two rows show how the order of new words survives in a map: each place in the list
    // adds 0.001 seconds, so "b", "a", "c" get now, now + 0.001 and now + 0.002, and sorting by
    // stamp restores the list. The two spellings of one word at places 0 and 1 share a key, and
    // the later place gives now + 0.001. The expiry rows sit on either side of the limit: an age
    // of lifetime goes, a second less stays.
    const std::vector<WordRow> rows {
        {"added on both sides",
         Words {},
         {"alpha"},
         Words {{"beta", word(now - 100)}},
         {{"alpha", word(now)}, {"beta", word(now - 100)}},
         {"beta", "alpha"}},
        {"the same word added on both sides",
         Words {},
         {"alpha"},
         Words {{"alpha", word(now - 100)}},
         {{"alpha", word(now)}},
         {"alpha"}},
        {"unchanged locally, deleted remotely",
         Words {{"alpha", word(now - 900)}},
         {"alpha"},
         Words {{"alpha", gone(now - 500)}},
         {{"alpha", gone(now - 500)}},
         {}},
        {"deleted locally, unchanged remotely",
         Words {{"alpha", word(now - 900)}},
         {},
         Words {{"alpha", word(now - 900)}},
         {{"alpha", gone(now)}},
         {}},
        {"deleted locally, added again remotely after now",
         Words {{"alpha", word(now - 900)}},
         {},
         Words {{"alpha", word(now + 5)}},
         {{"alpha", word(now + 5)}},
         {"alpha"}},
        {"deleted locally, added again remotely before now",
         Words {{"alpha", word(now - 900)}},
         {},
         Words {{"alpha", word(now - 5)}},
         {{"alpha", gone(now)}},
         {}},
        {"no base: a word deleted remotely comes back",
         std::nullopt,
         {"alpha"},
         Words {{"alpha", gone(now - 500)}},
         {{"alpha", word(now)}},
         {"alpha"}},
        {"base deletion kept while absent everywhere",
         Words {{"alpha", gone(now - 10)}},
         {},
         std::nullopt,
         {{"alpha", gone(now - 10)}},
         {}},
        {"deletion exactly 180 days old is dropped",
         Words {{"alpha", gone(now - lifetime)}},
         {},
         Words {{"alpha", gone(now - lifetime)}},
         {},
         {}},
        {"deletion a second younger stays",
         Words {{"alpha", gone(now - lifetime + 1)}},
         {},
         std::nullopt,
         {{"alpha", gone(now - lifetime + 1)}},
         {}},
        {"deletion stamped after now stays",
         Words {},
         {},
         Words {{"alpha", gone(now + 60)}},
         {{"alpha", gone(now + 60)}},
         {}},
        {"new words keep their local order",
         std::nullopt,
         {"b", "a", "c"},
         std::nullopt,
         {{"b", word(now)}, {"a", word(now + 0.001)}, {"c", word(now + 0.002)}},
         {"b", "a", "c"}},
        {"a repeated word takes the stamp of its last place",
         std::nullopt,
         {QStringLiteral("caf\u00e9"), QStringLiteral("cafe\u0301"), QStringLiteral("z")},
         std::nullopt,
         {{QStringLiteral("caf\u00e9"), word(now + 0.001)}, {"z", word(now + 0.002)}},
         {QStringLiteral("caf\u00e9"), "z"}},
    };
    for (const WordRow &row : rows) {
        SyncLocal local;
        local.words = row.local;
        const auto result = SyncMerge::sync(local, words(row.base), words(row.remote), now);
        EXPECT_EQ(describe(result.document.words), describe(row.merged)) << row.name;
        EXPECT_TRUE(SyncValues::equalMaps(result.document.words, row.merged)) << row.name;
        EXPECT_EQ(result.local.words, row.listed) << row.name;
    }
}

TEST(SyncMergeWords, FalseValueStillListsTheWord)
{
    SyncDocument d;
    // A deletion is an entry without a value, so the stored false does not hide "a". "c" at 4
    // comes first, "a" and "b" share 5 and fall back to text order, and "gone" is not listed.
    d.words = {{"b", word(5)}, {"a", {false, 5}}, {"c", word(4)}, {"gone", gone(1)}};
    EXPECT_EQ(SyncMerge::materialize(d).words, QStringList({"c", "a", "b"}));
}

TEST(SyncMergeWords, MachineOfflineLongerThanTheDeletionLifetimeBringsDeletedWordsBack)
{
    // Another machine deleted "alpha" long ago and the deletion has been pruned from the
    // service; this machine's base and list still hold the word, so it returns, old stamp and all.
    const Words base {{"alpha", word(now - 2 * lifetime)}, {"beta", word(now - 2 * lifetime)}};
    // "alpha" is simply absent here, with no deletion to compare stamps with. The merge therefore
    // keeps the base entry, just as it would keep a word the service had never received.
    const Words remote {{"beta", word(now - 2 * lifetime)}};
    SyncLocal local;
    local.words = {"alpha", "beta"};
    const auto result = SyncMerge::sync(local, words(base), words(remote), now);
    // Live words do not expire: both come through at now - 2 * lifetime, twice the age at which a
    // deletion is dropped.
    EXPECT_TRUE(SyncValues::equalMaps(result.document.words, base));
    EXPECT_EQ(result.local.words, QStringList({"alpha", "beta"}));
}

// The deletion wins as either argument, so the order in which two machines merge does not matter.
TEST(SyncMergeWords, EqualStampsSettleDeletionsFirst)
{
    const Words liveAlpha {{"alpha", word(now - 950)}};
    const Words goneAlpha {{"alpha", gone(now - 950)}};
    // A remote deletion wins; a local deletion stays.
    EXPECT_TRUE(SyncValues::equalMaps(SyncMerge::mergeEntries(liveAlpha, goneAlpha), goneAlpha));
    EXPECT_TRUE(SyncValues::equalMaps(SyncMerge::mergeEntries(goneAlpha, liveAlpha), goneAlpha));
}

TEST(SyncMergeWords, AStampFromAClockFarAheadCountsAsNowSoTheUserCanUndoIt)
{
    // A machine whose clock is wrong deleted "alpha" with a stamp thousands of years ahead.
    const Words base {{"alpha", word(now - 100)}, {"beta", word(now - 100)}};
    const Words remote {{"alpha", gone(1e11)}, {"beta", word(now - 100)}};
    SyncLocal local;
    local.words = {"alpha", "beta"};
    // The local "alpha" is unchanged and keeps now - 100. The remote deletion is brought down from
    // 1e11 to now, which is still later, so the word goes for the moment.
    const auto first = SyncMerge::sync(local, words(base), words(remote), now);
    EXPECT_EQ(first.local.words, QStringList({"beta"}));
    // Written back as now, never as the far stamp.
    EXPECT_EQ(first.document.words.at("alpha"), gone(now));

    // The user adds the word again; the next run keeps it.
    local.words = {"beta", "alpha"};
    // "alpha" is back in the list while the base has it deleted at now, so it is stamped now + 60
    // and wins. Against a deletion kept at 1e11 it would lose here, and again in each later run.
    const auto second = SyncMerge::sync(local, first.document, first.document, now + 60);
    EXPECT_EQ(second.local.words, QStringList({"beta", "alpha"}));
    const auto third = SyncMerge::sync(second.local, second.document, second.document, now + 120);
    EXPECT_EQ(third.local.words, QStringList({"beta", "alpha"}));

    // Stamped as now, the far deletion ages and is pruned like any other.
    const auto later = SyncMerge::sync({}, std::nullopt, words(Words {{"gamma", gone(1e11)}}), now);
    ASSERT_TRUE(later.document.words.contains("gamma"));
    // The deletion was rewritten to now, so at now + lifetime it has exactly the age that expires.
    EXPECT_FALSE(SyncMerge::pruned(later.document, now + lifetime).words.contains("gamma"));
}

TEST(SyncMerge, StampsWithinTheToleranceAheadOfNowStayAsTheyAre)
{
    const double near = now + SyncMerge::futureTolerance;
    // The limit itself still counts as within the tolerance. One second beyond it the stamp
    // becomes now, not the limit.
    const double far = now + SyncMerge::futureTolerance + 1;
    SyncDocument d;
    d.words = {{"near", word(near)}, {"far", word(far)}, {"past", gone(now - 5)}};
    // The words above and these three cover the four maps of a document, live entries and
    // deletions alike, so a map left out of the clamping would show.
    d.preferences = {{"p", live("x", far)}};
    d.snippets = {{key(1), live(SyncDocument::SnippetValue {"cue", "text"}, 1e12)}};
    d.corrections = {{key(2), gone<Correction>(far)}};
    const SyncDocument clamped = SyncMerge::withoutFutureStamps(d, now);
    EXPECT_EQ(clamped.words.at("near").at, near);
    EXPECT_EQ(clamped.words.at("far").at, now);
    EXPECT_EQ(clamped.words.at("past").at, now - 5);
    EXPECT_EQ(clamped.preferences.at("p").at, now);
    EXPECT_EQ(clamped.snippets.at(key(1)).at, now);
    EXPECT_EQ(clamped.corrections.at(key(2)).at, now);
}

// ---------------------------------------------------------------------------------------------
// Preferences

std::optional<SyncDocument> prefs(std::optional<Prefs> map)
{
    return documentOf(map);
}

// Preferences differ from words when there is no base: the account's value or deletion is kept
// even though the machine has its own. The local "raw" gives way to "dollar" at now - 990, and the
// local language to a deletion. Only a key the account lacks is added, stamped now. With a base
// the usual rule holds and the later stamp wins.
TEST(SyncMergePreferences, MergesBaseLocalAndRemote)
{
    struct Row
    {
        const char *name;
        std::optional<Prefs> base;
        QMap<QString, QString> local;
        std::optional<Prefs> remote;
        Prefs merged;
    };
    const std::vector<Row> rows {
        {"no base: the account's values are taken",
         std::nullopt,
         {{"delimiterStyle", "raw"}, {"language", "de"}},
         Prefs {{"delimiterStyle", live("dollar", now - 990)},
                {"language", gone<QString>(now - 980)}},
         {{"delimiterStyle", live("dollar", now - 990)}, {"language", gone<QString>(now - 980)}}},
        {"no base: keys the account lacks are added",
         std::nullopt,
         {{"emailLayout", "false"}},
         Prefs {},
         {{"emailLayout", live("false", now)}}},
        {"changed locally and remotely: the later wins",
         Prefs {{"language", live("en", now - 990)}},
         {{"language", "fr"}},
         Prefs {{"language", live("de", now - 500)}},
         {{"language", live("fr", now)}}},
        {"unchanged locally, changed remotely",
         Prefs {{"language", live("en", now - 990)}},
         {{"language", "en"}},
         Prefs {{"language", live("de", now - 500)}},
         {{"language", live("de", now - 500)}}},
        {"key removed locally becomes a deletion",
         Prefs {{"future", live("x", now - 990)}},
         {},
         Prefs {{"future", live("x", now - 990)}},
         {{"future", gone<QString>(now)}}},
    };
    for (const Row &row : rows) {
        SyncLocal local;
        local.preferences = row.local;
        const auto result = SyncMerge::sync(local, prefs(row.base), prefs(row.remote), now);
        EXPECT_EQ(describe(result.document.preferences), describe(row.merged)) << row.name;
        EXPECT_TRUE(SyncValues::equalMaps(result.document.preferences, row.merged)) << row.name;
    }
}

// "raw" is greater than "dollar", and the stamps are equal, so it wins from either side.
TEST(SyncMergePreferences, EqualStampsTakeTheGreaterTextOnEitherSide)
{
    const Prefs raw {{"delimiterStyle", live("raw", now - 950)}};
    const Prefs dollar {{"delimiterStyle", live("dollar", now - 950)}};
    EXPECT_TRUE(SyncValues::equalMaps(SyncMerge::mergeEntries(raw, dollar), raw));
    EXPECT_TRUE(SyncValues::equalMaps(SyncMerge::mergeEntries(dollar, raw), raw));
}

// ---------------------------------------------------------------------------------------------
// The whole document

TEST(SyncMerge, NothingChangedLocallyTakesEveryNewerRemoteEntry)
{
    SyncDocument base;
    base.words = {{"alpha", word(now - 900)}, {"beta", word(now - 900)}};
    base.preferences = {{"language", live("en", now - 900)}};
    const SyncLocal local = SyncMerge::materialize(base);
    // Reading a document out and recording it again must give the same document. Otherwise each
    // run would stamp untouched entries now and beat real edits made elsewhere.
    EXPECT_EQ(SyncMerge::record(local, base, now), base);

    SyncDocument remote = base;
    remote.words["beta"] = gone(now - 800);
    // Its stamp is older than those in the base, but the base has no "gamma", so there is nothing
    // for it to lose against. In the list it comes before "alpha", since now - 950 is earlier than
    // now - 900.
    remote.words["gamma"] = word(now - 950);
    remote.preferences["language"] = live("de", now - 700);
    const auto result = SyncMerge::sync(local, base, remote, now);
    EXPECT_EQ(result.document, remote);
    EXPECT_EQ(result.local.words, QStringList({"gamma", "alpha"}));
    EXPECT_EQ(result.local.preferences.value("language"), QStringLiteral("de"));
}

TEST(SyncMerge, TwoMachinesConvergeWhateverTheOrderOfTheirMerges)
{
    // Both edited the same preference at the same instant and each deleted a different word.
    SyncDocument base;
    base.words = {{"alpha", word(now - 990)}, {"beta", word(now - 990)}};
    base.preferences = {{"delimiterStyle", live("dollar", now - 990)}};
    SyncLocal a = SyncMerge::materialize(base);
    SyncLocal b = a;
    a.words = {"beta"};
    a.preferences["delimiterStyle"] = QStringLiteral("raw");
    b.words = {"alpha"};
    b.preferences["delimiterStyle"] = QStringLiteral("latexBrackets");

    const auto first = SyncMerge::sync(a, base, base, now);
    // b deleted "beta" and finds "alpha" deleted by a; its own "alpha" is unchanged at now - 990
    // and loses, so no word is left. Both styles are stamped now, and "raw" is greater than
    // "latexBrackets", so a's choice stays although b merges last.
    const auto second = SyncMerge::sync(b, base, first.document, now);
    // The first machine has changed nothing since its own run, so now + 1 stamps nothing and it
    // takes over the second document as it is.
    const auto back = SyncMerge::sync(first.local, first.document, second.document, now + 1);
    EXPECT_EQ(back.document, second.document);
    EXPECT_TRUE(second.local.words.isEmpty());
    EXPECT_EQ(second.local.preferences.value("delimiterStyle"), QStringLiteral("raw"));
}

// This text settles equal stamps, so it must be the same on each machine to the last character:
// the keys in alphabetical order, the slash escaped and the date with a decimal part. Changing the
// format can change which entry wins.
TEST(SyncMerge, OrderTextIsTheSyncEncoding)
{
    EXPECT_EQ(SyncMerge::order(true), QStringLiteral("true"));
    EXPECT_EQ(SyncMerge::order(QStringLiteral("a/b")), QStringLiteral("\"a\\/b\""));
    EXPECT_EQ(SyncMerge::order(snippet("c", "t")),
              QStringLiteral("{\"cue\":\"c\",\"text\":\"t\"}"));
    EXPECT_EQ(
        SyncMerge::order(correction(1, 1700000000)),
        QStringLiteral("{\"date\":1700000000.0,\"id\":\"00000000-0000-4000-8000-000000000001\","
                       "\"mode\":\"dictate\",\"said\":\"eks\",\"wrote\":\"x\"}"));
    Correction undated = correction(1, 0);
    // An invalid date cannot be written as a number, so the whole correction gives an empty text
    // instead of a partial one.
    undated.date = QDateTime();
    EXPECT_EQ(SyncMerge::order(undated), QString());
}

TEST(SyncMerge, TextOrderIsByScalarValuesAfterComposition)
{
    // U+1F600 is after U+FFFD by scalar value, though its first UTF-16 unit is smaller.
    EXPECT_TRUE(SyncText::before(QStringLiteral("\uFFFD"), QStringLiteral("\U0001F600")));
    EXPECT_TRUE(SyncText::same(QStringLiteral("caf\u00e9"), QStringLiteral("cafe\u0301")));
    EXPECT_TRUE(SyncText::before(QStringLiteral("ab"), QStringLiteral("abc")));
    // Case is not folded: "Z" is U+005A and "a" is U+0061, so the capital comes first.
    EXPECT_TRUE(SyncText::before(QStringLiteral("Z"), QStringLiteral("a")));
}

} // namespace
