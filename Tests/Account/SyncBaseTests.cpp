/*
 * Checks the two records that sync keeps on disk. SyncBase is one file per folder with a document,
 * its version and perhaps an account; SyncPending is one file per account, joining such a base to
 * the local lists. Each test saves into a temporary folder and loads from it again, where an empty
 * result stands for a missing or unreadable file.
 */
#include "Account/SyncBase.h"
#include "Account/SyncPending.h"
#include "SyncFixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace SyncFixtures;

namespace {

TEST(SyncBase, SavedBaseReadsBackAndForgetRemovesIt)
{
    QTemporaryDir folder;
    SyncBase base;
    base.document.words.emplace("alpha", word(now));
    base.document.corrections.emplace(key(1), live(correction(1, 1700000000), now));
    base.version = 12;
    base.account = QStringLiteral("ana@example.com");
    base.save(folder.path());
    EXPECT_EQ(SyncBase::load(folder.path()), base);

    // Without an account the key is left out of the file. The next test shows that an explicit
    // null reads the same way.
    base.account.reset();
    EXPECT_FALSE(base.written().contains("account"));
    base.save(folder.path());
    EXPECT_EQ(SyncBase::load(folder.path()), base);

    SyncBase::forget(folder.path());
    EXPECT_FALSE(SyncBase::load(folder.path()));
    SyncBase::forget(folder.path()); // a missing file is no failure
}

TEST(SyncBase, UnreadableFilesReadAsNoBase)
{
    // The third text lacks the document, the fourth lacks the version, and the last gives the
    // version as text, which is not converted to a number.
    const std::vector<QByteArray> texts {
        "",
        "not json",
        "{\"version\":1}",
        "{\"document\":{\"corrections\":{},\"preferences\":{},\"snippets\":{},\"words\":{}}}",
        "{\"document\":{\"corrections\":{},\"preferences\":{},\"snippets\":{},\"words\":{}},"
        "\"version\":\"1\"}",
    };
    QTemporaryDir folder;
    for (const QByteArray &text : texts) {
        QFile file(folder.filePath(SyncBase::fileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        // QFile buffers what it writes, so the file must be closed before load opens it by name.
        file.close();
        EXPECT_FALSE(SyncBase::load(folder.path())) << text.toStdString();
    }
    // A well-formed file under the same name does load, so the failures above come from the texts
    // and not from the place.
    QFile file(folder.filePath(SyncBase::fileName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{\"account\":null,\"document\":{\"corrections\":{},\"preferences\":{},"
               "\"snippets\":{},\"words\":{}},\"version\":3}");
    file.close();
    const auto base = SyncBase::load(folder.path());
    ASSERT_TRUE(base);
    EXPECT_FALSE(base->account);
    EXPECT_EQ(base->version, 3);
}

TEST(SyncBase, AccountsCompareWithoutCase)
{
    const auto some = [](const char *text) { return std::optional(QString::fromUtf8(text)); };
    EXPECT_TRUE(SyncBase::sameAccount(some("ana@example.com"), some("Ana@EXAMPLE.com")));
    // Case is ignored in the whole address. Two missing accounts are the same, but a missing one
    // never matches an address.
    EXPECT_TRUE(SyncBase::sameAccount(some("STRASSE@x.de"), some("strasse@x.de")));
    EXPECT_FALSE(SyncBase::sameAccount(some("ana@example.com"), some("bo@example.com")));
    EXPECT_FALSE(SyncBase::sameAccount(some("ana@example.com"), std::nullopt));
    EXPECT_TRUE(SyncBase::sameAccount(std::nullopt, std::nullopt));
}

} // namespace

TEST(SyncPending, OneFilePerAccountReadBackWithItsListsInOrder)
{
    QTemporaryDir folder;
    SyncPending pending;
    pending.base.account = QStringLiteral("Ana@Example.com");
    pending.base.version = 7;
    pending.base.document.words = {{"alpha", {true, 100}}};
    // Neither sorted nor in reverse, so a list that was sorted on the way would show.
    pending.local.words = {"zeta", "alpha", "beta"};
    pending.local.snippets = {Snippet {QUuid::createUuid(), "sig", "Best"}};
    pending.save(folder.path());

    // The same account whatever the case of its address; none for another.
    const auto read = SyncPending::load(folder.path(), QStringLiteral("ana@example.com"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->base, pending.base);
    EXPECT_EQ(read->local.words, pending.local.words);
    EXPECT_EQ(read->local.snippets, pending.local.snippets);
    EXPECT_FALSE(SyncPending::load(folder.path(), QStringLiteral("bo@example.com")));
    EXPECT_TRUE(SyncPending::differs(read->local, read->base.document));
    // The base holds only the word alpha and no preferences. The local side has the same word plus
    // a language, and still does not differ: a preference alone does not count as a difference.
    EXPECT_FALSE(SyncPending::differs(SyncLocal {{"alpha"}, {}, {}, {{"language", "de"}}},
                                      read->base.document));

    // Forgetting ignores case as loading does, here with a third spelling of the address.
    SyncPending::forget(folder.path(), QStringLiteral("ANA@example.com"));
    EXPECT_FALSE(SyncPending::load(folder.path(), QStringLiteral("ana@example.com")));
}
