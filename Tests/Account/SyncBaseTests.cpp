#include "Account/SyncBase.h"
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
        file.close();
        EXPECT_FALSE(SyncBase::load(folder.path())) << text.toStdString();
    }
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
    EXPECT_TRUE(SyncBase::sameAccount(some("STRASSE@x.de"), some("strasse@x.de")));
    EXPECT_FALSE(SyncBase::sameAccount(some("ana@example.com"), some("bo@example.com")));
    EXPECT_FALSE(SyncBase::sameAccount(some("ana@example.com"), std::nullopt));
    EXPECT_TRUE(SyncBase::sameAccount(std::nullopt, std::nullopt));
}

} // namespace
