/*
 * Checks a client that answers repeated requests from JSON files and hands the misses to an inner
 * client. The fixture gives every cache object of a test the same folder and, unless replaced, the
 * same fake inner client, whose call count shows whether it was asked. Files are named by a hash
 * of the request; several tests rebuild that hash from the JSON encoder, because a changed key
 * would orphan files already stored. Cache-only mode turns a miss into a failure and leaves the
 * folder as it is.
 */
#include "LLM/CachingLLMClient.h"
#include "LLM/LLMError.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeLLMClient.h"
#include "Support/Files.h"
#include "Support/Json.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

using namespace AsyncTesting;

namespace {

LLMRequest request(const QString &userText = QStringLiteral("one half"))
{
    LLMRequest r;
    r.model = QStringLiteral("gemini-3.5-flash-lite");
    // The slash matters: the test of escaped slashes looks for `a\/b` in the encoded request.
    r.systemPrompt = QStringLiteral("Format a/b.");
    r.userText = userText;
    r.temperature = 0;
    r.maxOutputTokens = 100;
    return r;
}

class CachingLLMClientTest : public ::testing::Test
{
protected:
    // Hands over whatever `inner` points to at this moment, so a test that wants another inner
    // client must replace it before calling this.
    CachingLLMClient cache(bool cacheOnly = false)
    {
        return CachingLLMClient(inner, folder(), cacheOnly);
    }
    // The fixture does not create this nested folder. Storing the first answer therefore also
    // depends on the client creating it, and until then `files()` is empty.
    QString folder() const { return temporary.filePath(QStringLiteral("cache/answers")); }
    QStringList files() const { return QDir(folder()).entryList(QDir::Files); }
    std::shared_ptr<Outcome<LLMResponse>> complete(CachingLLMClient &client, const LLMRequest &r)
    {
        auto outcome = observe(client.complete(r, {}));
        // No event loop runs here: with the fake client a completion, file access included, has to
        // end before `observe` returns.
        EXPECT_TRUE(outcome->ended);
        return outcome;
    }

    QTemporaryDir temporary;
    std::shared_ptr<FakeLLMClient> inner = std::make_shared<FakeLLMClient>();
};

TEST_F(CachingLLMClientTest, SecondCallIsAnsweredFromTheFile)
{
    auto client = cache();
    auto first = complete(client, request());
    ASSERT_TRUE(first->succeeded());
    EXPECT_FALSE(first->value->fromCache);
    auto second = complete(client, request());
    ASSERT_TRUE(second->succeeded());
    EXPECT_TRUE(second->value->fromCache);
    EXPECT_EQ(second->value->text, first->value->text);
    // One call for two completions proves that the second answer did not come from the inner
    // client.
    EXPECT_EQ(inner->calls, 1);
    EXPECT_EQ(files(), QStringList {CachingLLMClient::key(request()) + QStringLiteral(".json")});
    // Qt keeps the group and other permissions in the two lowest hex digits, so the mask catches
    // read, write and execute for both.
    EXPECT_EQ(QFile(client.filePath(request())).permissions() & 0x0077, 0); // private file
}

TEST_F(CachingLLMClientTest, KeyIgnoresDictationAndKindOnly)
{
    const LLMRequest base = request();
    LLMRequest dictation = base, kind = base, purpose = base;
    dictation.dictation = QStringLiteral("D-1");
    kind.kind = QStringLiteral("cleanup");
    purpose.purpose = QStringLiteral("repair");
    EXPECT_EQ(CachingLLMClient::key(dictation), CachingLLMClient::key(base));
    EXPECT_EQ(CachingLLMClient::key(kind), CachingLLMClient::key(base));
    // Purpose is part of the key, so a repair request cannot be answered with the text stored for
    // the same request without that purpose.
    EXPECT_NE(CachingLLMClient::key(purpose), CachingLLMClient::key(base));
    // SHA-256 gives 32 bytes, which are 64 hex digits.
    EXPECT_EQ(CachingLLMClient::key(base).size(), 64);
    EXPECT_EQ(CachingLLMClient::key(base), CachingLLMClient::key(base).toLower());

    auto client = cache();
    complete(client, base);
    EXPECT_TRUE(complete(client, dictation)->value->fromCache);
}

TEST_F(CachingLLMClientTest, KeyHashesTheSortedCompactJsonWithSlashesEscaped)
{
    const QByteArray json = JsonCoding::encode(Json(request()), {.escapeSlashes = true});
    EXPECT_TRUE(json.contains("a\\/b"));
    EXPECT_EQ(
        CachingLLMClient::key(request()),
        QString::fromLatin1(QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex()));
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

TEST_F(CachingLLMClientTest, KeyOfValidTextIsTheEncodedJsonWhateverItHolds)
{
    // Keys of earlier cache files stay valid: escapes, controls, line separators and
    // characters outside the BMP hash as the JSON encoder writes them.
    const QString texts[] = {
        QStringLiteral("quote \" back \\ slash / tab \t nl \n cr \r bs \b ff \f"),
        QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f) + QChar(0x85) + QChar(0x2028)
            + QChar(0x2029),
        QStringLiteral("é ∫ 𝑥 😀 \uFFFD ?"),
        QString(),
    };
    // Each text is tried in two members, and the optional members are filled so that they are
    // compared too. 0.7 has no exact binary form, so the key must also format numbers as the
    // encoder does.
    for (const QString &text : texts) {
        LLMRequest r = request(text);
        r.purpose = text;
        r.thinkingLevel = QStringLiteral("low");
        r.responseSchemaJSON = QStringLiteral("{\"type\":\"object\"}");
        r.temperature = 0.7;
        EXPECT_EQ(CachingLLMClient::key(r),
                  sha256(JsonCoding::encode(Json(r), {.escapeSlashes = true})))
            << text.toStdString();
    }
}

TEST_F(CachingLLMClientTest, KeyKeepsLoneSurrogatesAndNonFiniteNumbersApart)
{
    // A lone surrogate has no UTF-8 form. Replacing it with `?` or U+FFFD would give it the key of
    // one of the first two texts. The last text spells the escape out with a real backslash, which
    // JSON doubles, so it must differ as well.
    const QString texts[] = {
        QStringLiteral("a?"),
        QStringLiteral("a\uFFFD"),
        QStringLiteral("a") + QChar(0xD800),
        QStringLiteral("a") + QChar(0xDFFF),
        QString(QChar(0xDFFF)) + QChar(0xD800), // reversed pair: two lone surrogates
        QStringLiteral("a\\uD800"),
    };
    QSet<QString> keys;
    for (const QString &text : texts) {
        keys.insert(CachingLLMClient::key(request(text)));
        LLMRequest inPurpose = request();
        inPurpose.purpose = text;
        keys.insert(CachingLLMClient::key(inPurpose));
    }
    // Six texts in two members make 12 keys; a smaller set means that two different requests would
    // share an answer.
    EXPECT_EQ(keys.size(), 2 * std::size(texts));

    // The lone surrogate is written as its JSON escape.
    const QByteArray expected
        = JsonCoding::encode(Json(request(QStringLiteral("a@"))), {.escapeSlashes = true})
              .replace("\"a@\"", "\"a\\uD800\"");
    EXPECT_EQ(CachingLLMClient::key(request(QStringLiteral("a") + QChar(0xD800))),
              sha256(expected));

    // JSON has no NaN or infinity. Writing them all as null, as some encoders do, would merge
    // three requests into one key.
    QSet<QString> numberKeys;
    for (const double temperature :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), 0.0, 1e308}) {
        LLMRequest r = request();
        r.temperature = temperature;
        numberKeys.insert(CachingLLMClient::key(r));
    }
    EXPECT_EQ(numberKeys.size(), 5);
}

TEST_F(CachingLLMClientTest, BrokenFileIsAMissAndIsReplacedOnlyInNormalMode)
{
    ASSERT_TRUE(Files::ensureFolder(folder()));
    // The broken file lies exactly where the client will look, so it is found and rejected, not
    // merely absent.
    const QString path = QDir(folder()).filePath(CachingLLMClient::key(request()) + ".json");
    ASSERT_TRUE(Files::writeAtomically(path, "not json"));

    auto cacheOnly = cache(true);
    auto refused = complete(cacheOnly, request());
    ASSERT_TRUE(refused->failure);
    EXPECT_EQ(refused->failureText(), QStringLiteral("Not in the response cache"));
    // Cache-only mode must leave even an unreadable entry byte for byte as it was.
    EXPECT_EQ(Files::read(path), QByteArray("not json"));
    EXPECT_EQ(inner->calls, 0);

    auto normal = cache();
    // The miss reaches the inner client and its answer overwrites the broken file, which the next
    // completion then reads.
    EXPECT_FALSE(complete(normal, request())->value->fromCache);
    EXPECT_EQ(inner->calls, 1);
    EXPECT_TRUE(complete(normal, request())->value->fromCache);
}

TEST_F(CachingLLMClientTest, CacheOnlyWithEmptyFolderNeverAsksAndWritesNothing)
{
    auto client = cache(true);
    for (const QString &text : {QStringLiteral("a"), QStringLiteral("b")}) {
        auto outcome = complete(client, request(text));
        try {
            std::rethrow_exception(outcome->failure);
        } catch (const LLMError &error) {
            EXPECT_EQ(error, LLMError::notCached());
        } catch (...) {
            ADD_FAILURE() << "not notCached";
        }
    }
    EXPECT_EQ(inner->calls, 0);
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(CachingLLMClientTest, InnerFailurePassesUnchangedAndLeavesNoFile)
{
    // Replaced before `cache()` is called, because the cache is built over the current `inner`.
    inner = std::make_shared<FakeLLMClient>([](const LLMRequest &) -> LLMResponse {
        throw LLMError::transport(QStringLiteral("offline"));
    });
    auto client = cache();
    auto outcome = complete(client, request());
    try {
        std::rethrow_exception(outcome->failure);
    } catch (const LLMError &error) {
        EXPECT_EQ(error, LLMError::transport(QStringLiteral("offline")));
    } catch (...) {
        ADD_FAILURE() << "not the inner failure";
    }
    // A stored failure would be served again later, so nothing may be written when the inner
    // client throws.
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(CachingLLMClientTest, StoredFileIsPrettySortedAndLeavesOutAbsentMembers)
{
    auto client = cache();
    complete(client, request());
    const QByteArray stored = *Files::read(client.filePath(request()));
    EXPECT_TRUE(stored.contains('\n'));
    const Json json = JsonCoding::decode(stored);
    std::vector<std::string> keys;
    for (const auto &item : json.items())
        keys.push_back(item.key());
    // Unset members such as token counts are left out of the file instead of being written as
    // null.
    EXPECT_EQ(keys, (std::vector<std::string> {"fromCache", "latencySeconds", "text"}));
    auto again = complete(client, request());
    // Members missing from the file must come back as their defaults, so setting three fields on a
    // fresh response is enough for equality.
    LLMResponse expected;
    expected.text = QStringLiteral("one half");
    expected.latencySeconds = 0.5;
    expected.fromCache = true;
    EXPECT_EQ(*again->value, expected);
}

TEST_F(CachingLLMClientTest, WarmUpDoesNotReachTheInnerClient)
{
    // A warm-up would be wasted if the answers come from files, so the inner client must not see
    // it.
    cache().warmUp();
    EXPECT_EQ(inner->warmUps, 0);
    EXPECT_EQ(inner->calls, 0);
}

} // namespace
