// Work given up leaves exactly one warning line under its room's category, naming what was given
// up and why; a cancellation leaves none. A table over representative places. No line holds what
// the user dictated or stored.

#include "Account/SyncBase.h"
#include "Account/SyncPending.h"
#include "LLM/CachingLLMClient.h"
#include "LLM/ParloServerClient.h"
#include "Learning/VoiceLabStore.h"
#include "Store/CorrectionStore.h"
#include "Store/HistoryStore.h"
#include "Store/SettingsStore.h"
#include "Support/AsyncJob.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeLLMClient.h"
#include "Support/Files.h"
#include "Support/HistoryRecords.h"
#include "Support/Logging.h"
#include "Support/LoopbackNetworkAccessManager.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <stdexcept>

using namespace AsyncTesting;

namespace {

// Owned copies of what Qt hands the message handler. The context's category is a plain char
// pointer meant for the call, so it is turned into a QString for reading after the capture has
// moved on.
struct Line
{
    QtMsgType type;
    QString category;
    QString message;
};

// Every message of its lifetime, in place of the default handler.
class MessageCapture
{
public:
    // The handler goes in while the members are initialised, just before s_lines is set; a message
    // arriving between the two finds a null pointer in capture() and is dropped. Only one capture
    // may be alive at a time, because s_lines is shared by the whole class.
    MessageCapture() : m_previous(qInstallMessageHandler(&MessageCapture::capture))
    {
        s_lines = &m_lines;
    }
    // Puts the former handler back first and only then clears the pointer, so Qt no longer calls
    // capture() for new messages once the list is about to go.
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    // A copy would put the handler back a second time, and s_lines would still point at the first
    // object's list.
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    const QList<Line> &all() const { return m_lines; }
    // Lines captured so far by the live capture, for waiting on work that ends later.
    static qsizetype seen() { return s_lines ? s_lines->size() : 0; }

    // Keeps the order of arrival and takes QtWarningMsg alone: debug, info and critical messages
    // do not count towards the "exactly one" the tests demand.
    QList<Line> warnings() const
    {
        QList<Line> found;
        for (const Line &line : m_lines)
            if (line.type == QtWarningMsg)
                found.append(line);
        return found;
    }

private:
    // qInstallMessageHandler takes a plain function pointer, so this has to be static and reaches
    // the live object's list through s_lines.
    static void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_lines)
            s_lines->append({type, QString::fromUtf8(context.category), message});
    }

    static inline QList<Line> *s_lines = nullptr;
    QList<Line> m_lines;
    QtMessageHandler m_previous;
};

// Has to give the same fields on each call: the tests work out the cache file's name from one
// call's key and ask the cache with another, and the two must meet in the same file.
LLMRequest request()
{
    LLMRequest r;
    r.model = QStringLiteral("gemini-test");
    r.systemPrompt = QStringLiteral("Format.");
    r.userText = QStringLiteral("one half");
    return r;
}

// The co_return after the throw is never reached, but it is what makes this a coroutine. Without
// it the exception would leave the call itself, before Async::detach received a task to watch.
QCoro::Task<> failing()
{
    throw std::runtime_error("the disk is full");
    co_return;
}

// Built like failing(), with the exception that stands for a cancellation, so the two table rows
// differ in nothing but the type thrown.
QCoro::Task<> cancelled()
{
    throw Cancelled();
    co_return;
}

// One place that gives work up. The test runs fail under a live MessageCapture and compares what
// was logged with category.
struct Site
{
    const char *name;
    const char *category; // empty: no warning at all
    // Gets a path inside the test's temporary directory that does not exist yet, so an entry that
    // writes there by itself creates the folder first.
    std::function<void(const QString &folder)> fail;
};

const Site sites[] = {
    {"stored settings", "parlo.store",
     [](const QString &) {
         // The suite is found by its name and not under the temporary folder, so nothing removes
         // it with the test. The entry therefore clears it at the end; the settings row of the
         // second table uses the same name and must not meet leftovers.
         const auto suite = SettingsStore::suite(QStringLiteral("parlo-logging-test"));
         suite->setValue(QStringLiteral("settings.v1"), QByteArray("not json"));
         suite->sync();
         SettingsStore(suite).load();
         suite->clear();
         suite->sync();
     }},
    {"learned corrections", "parlo.store",
     [](const QString &folder) {
         CorrectionStore store(folder);
         ASSERT_TRUE(Files::writeAtomically(store.fileURL(), "not json"));
         store.load();
     }},
    {"cached answer", "parlo.llm",
     [](const QString &folder) {
         ASSERT_TRUE(Files::ensureFolder(folder));
         // The cache looks for its answer under the request's key plus ".json"; with another name
         // the broken file would never be opened and no warning would come.
         const QString path
             = QDir(folder).filePath(CachingLLMClient::key(request()) + QStringLiteral(".json"));
         ASSERT_TRUE(Files::writeAtomically(path, "not json"));
         CachingLLMClient cache(std::make_shared<FakeLLMClient>(), folder, false);
         // Checks only that the call ended, without running the event loop in between: an
         // unreadable cache entry must not leave the caller waiting.
         EXPECT_TRUE(observe(cache.complete(request(), {}))->ended);
     }},
    {"sync base", "parlo.sync",
     [](const QString &folder) {
         ASSERT_TRUE(Files::ensureFolder(folder));
         // An object that is opened and never closed: the file exists but does not parse, so
         // load() gives nullopt and has something to warn about.
         ASSERT_TRUE(Files::writeAtomically(QDir(folder).filePath(SyncBase::fileName), "{"));
         EXPECT_EQ(SyncBase::load(folder), std::nullopt);
     }},
    {"service health request", "parlo.llm",
     [](const QString &) {
         QTcpServer closed;
         ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
         // The system picked this port as a free one. It is read before close(), since a server
         // that no longer listens reports port 0.
         const QUrl base(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
         closed.close(); // nothing listens there now: the request is refused
         // warmUp() hands back nothing to wait for here, and its failure arrives only once the
         // event loop turns.
         ParloServerClient(ParloServer {base, LoopbackNetworkAccessManager::make()},
                           QStringLiteral("token"))
             .warmUp();
         // The entry has no access to the test's capture object, so it waits through the static
         // count. Returning earlier would let the test look for the warning before the refusal
         // came in.
         EXPECT_TRUE(runUntil([] { return MessageCapture::seen() > 0; }));
     }},
    {"background task", "parlo.support", [](const QString &) { Async::detach(failing()); }},
    {"cancelled background task", "", [](const QString &) { Async::detach(cancelled()); }},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; otherwise a
// failing case would show the struct's raw bytes.
void PrintTo(const Site &site, std::ostream *os)
{
    *os << site.name;
}

class GivenUpWorkTest : public ::testing::TestWithParam<Site>
{ };

TEST_P(GivenUpWorkTest, WarnsOnceUnderItsCategoryWithTheReason)
{
    const Site &site = GetParam();
    QTemporaryDir temporary;
    // Installed before fail runs, so messages logged while the entry prepares its broken input
    // count as well.
    MessageCapture capture;
    site.fail(temporary.filePath(QStringLiteral("data")));

    const QList<Line> warnings = capture.warnings();
    if (!*site.category) {
        EXPECT_TRUE(warnings.isEmpty()) << warnings.value(0).message.toStdString();
        return;
    }
    // Stops the test on any other count, as the lines below index the first warning.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0].category, QLatin1String(site.category));
    // "What was given up: why", the why being the failure's own description.
    const qsizetype colon = warnings[0].message.indexOf(QStringLiteral(": "));
    // The separator must have something before it and something after it. With "a: b" the colon is
    // at 1 and the size 4 exceeds 3, which passes; "a: " has size 3 and fails.
    ASSERT_GT(colon, 0) << warnings[0].message.toStdString();
    EXPECT_GT(warnings[0].message.size(), colon + 2) << warnings[0].message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Sites, GivenUpWorkTest, ::testing::ValuesIn(sites),
                         [](const ::testing::TestParamInfo<Site> &info) {
                             // Test names may not hold spaces, so "sync base" becomes "syncbase".
                             // The names must stay distinct after this. The cast is needed because
                             // std::isalnum is undefined for negative char values.
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     name += c;
                             return name;
                         });

// What the user dictated, typed, stored or synced never reaches a log line: each store is
// written with it through its own code, the file is cut inside the text (a crash, a full disk),
// and the store read again. Where a warning says the file is unreadable, it says where (the byte
// offset of the cut) and what kind of fault, never the text.
const QString secret = QStringLiteral("my bank PIN is 4711 and the door code is 0815");

// Cuts the file in the middle of the secret; the offset of the cut, the fault's place.
qint64 cutInsideTheSecret(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return -1;
    // Searches the bytes and not decoded text, because the warning reports a byte offset. The
    // first occurrence counts; all that follows the cut is lost with it.
    const qsizetype at = file.readAll().indexOf(secret.toUtf8());
    if (at < 0 || !file.resize(at + 20))
        return -1;
    // Twenty bytes of the secret stay in the file: "my bank PIN is 4711 ". Both pieces the test
    // searches the log for are thus still there to leak, and the file ends inside a JSON string.
    return at + 20;
}

// One store of user text: writeCut leaves a damaged copy behind and returns its length, and read
// opens it again with a fresh object, as after a restart.
struct Store
{
    const char *name;
    bool warns; // readers that skip a bad line without a word warn nothing
    // Writes the text through the store's own code and cuts it there; the offset of the cut.
    std::function<qint64(const QString &folder)> writeCut;
    std::function<void(const QString &folder)> read;
};

// Puts the secret into a key (the word) as well as into values (both snippet fields), so a message
// quoting either would be caught.
SyncDocument documentWithTheSecret()
{
    SyncDocument document;
    document.words[secret] = {true, 1.0};
    document.snippets[JsonCoding::uuidText(QUuid::createUuid())]
        = {SyncDocument::SnippetValue {secret, secret}, 1.0};
    return document;
}

const Store stores[] = {
    {"settings dictionary and snippets", true,
     [](const QString &) -> qint64 {
         TesselSettings settings;
         settings.dictionaryWords = {secret};
         settings.snippets = {Snippet {QUuid::createUuid(), secret, secret}};
         const QByteArray value = JsonCoding::encode(Json(settings));
         const qsizetype at = value.indexOf(secret.toUtf8());
         const auto suite = SettingsStore::suite(QStringLiteral("parlo-logging-test"));
         // Settings live in the suite and not in a file of the folder, so the value is shortened
         // in memory before it is stored. The result matches what cutInsideTheSecret does: at + 20
         // bytes remain.
         suite->setValue(QStringLiteral("settings.v1"), value.left(at + 20));
         suite->sync();
         return at + 20;
     },
     [](const QString &) {
         const auto suite = SettingsStore::suite(QStringLiteral("parlo-logging-test"));
         SettingsStore(suite).load();
         suite->clear();
         suite->sync();
     }},
    {"learned corrections", true,
     [](const QString &folder) -> qint64 {
         Files::ensureFolder(folder);
         CorrectionStore store(folder);
         store.add(secret, DictationMode::dictate, secret);
         return cutInsideTheSecret(store.fileURL());
     },
     [](const QString &folder) { CorrectionStore(folder).load(); }},
    {"cached answer", true,
     [](const QString &folder) -> qint64 {
         // The fake model answers with the secret, so it is the cache's own writing of that answer
         // that puts the text on disk.
         CachingLLMClient cache(std::make_shared<FakeLLMClient>(
                                    [](const LLMRequest &) { return FakeLLMClient::text(secret); }),
                                folder, false);
         observe(cache.complete(request(), {}));
         return cutInsideTheSecret(
             QDir(folder).filePath(CachingLLMClient::key(request()) + QStringLiteral(".json")));
     },
     [](const QString &folder) {
         // A new client over the same folder, so the answer has to come from the damaged file;
         // request() gives the same key as before.
         CachingLLMClient cache(std::make_shared<FakeLLMClient>(), folder, false);
         observe(cache.complete(request(), {}));
     }},
    {"sync base", true,
     [](const QString &folder) -> qint64 {
         Files::ensureFolder(folder);
         SyncBase {documentWithTheSecret(), 3, std::nullopt}.save(folder);
         return cutInsideTheSecret(QDir(folder).filePath(SyncBase::fileName));
     },
     [](const QString &folder) { SyncBase::load(folder); }},
    {"pending sync", true,
     [](const QString &folder) -> qint64 {
         Files::ensureFolder(folder);
         SyncPending pending;
         pending.base = {documentWithTheSecret(), 3, std::nullopt};
         pending.save(folder);
         // The name is built with nullopt, as is the load below; both must agree for the cut file
         // to be the one read.
         return cutInsideTheSecret(QDir(folder).filePath(SyncPending::fileName(std::nullopt)));
     },
     [](const QString &folder) { SyncPending::load(folder, std::nullopt); }},
    {"history", false,
     [](const QString &folder) -> qint64 {
         Files::ensureFolder(folder);
         HistoryStore store(folder);
         store.append(historyRecord(secret));
         return cutInsideTheSecret(store.fileURL());
     },
     [](const QString &folder) { HistoryStore(folder).load(); }},
    {"voice lab", false,
     [](const QString &folder) -> qint64 {
         Files::ensureFolder(folder);
         const QString path = QDir(folder).filePath(QStringLiteral("manifest.jsonl"));
         // One object and a newline make up one line of the manifest. After the cut that newline
         // is gone too, and the line ends inside "id" or "text", whichever is written first.
         Files::writeAtomically(path,
                                JsonCoding::encode(Json {{"id", secret}, {"text", secret}}) + "\n");
         return cutInsideTheSecret(path);
     },
     [](const QString &folder) { VoiceLabStore(folder, {}).clips(); }},
};

void PrintTo(const Store &store, std::ostream *os)
{
    *os << store.name;
}

class DictatedTextTest : public ::testing::TestWithParam<Store>
{ };

TEST_P(DictatedTextTest, AFileCutInsideItIsReportedByPlaceNeverByText)
{
    const Store &store = GetParam();
    QTemporaryDir temporary;
    const QString folder = temporary.filePath(QStringLiteral("data"));
    const qint64 cut = store.writeCut(folder);
    // Catches the -1 of cutInsideTheSecret. Without it a store that wrote nothing, or wrote the
    // text in another form, would pass for having leaked nothing.
    ASSERT_GT(cut, 0) << "the store did not write the text";

    // Starts after the writing, so the single warning expected below can only come from reading
    // the damaged data.
    MessageCapture capture;
    store.read(folder);

    // Looks at messages of every level, and does so before the early return, so the stores that
    // stay quiet are held to the same rule.
    for (const Line &line : capture.all()) {
        for (const QString &piece : {QStringLiteral("4711"), QStringLiteral("bank PIN")})
            EXPECT_FALSE(line.message.contains(piece)) << line.message.toStdString();
    }
    if (!store.warns)
        return;
    const QList<Line> warnings = capture.warnings();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].message.contains(QStringLiteral("at byte %1").arg(cut)))
        << warnings[0].message.toStdString();
    // The cut lies inside a string, so this is the fault the parser meets; it also shows that the
    // reason given is the real one.
    EXPECT_TRUE(warnings[0].message.contains(QStringLiteral("missing closing quote")))
        << warnings[0].message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stores, DictatedTextTest, ::testing::ValuesIn(stores),
                         [](const ::testing::TestParamInfo<Store> &info) {
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     name += c;
                             return name;
                         });

TEST(LoggingShorthands, TurnOnTheirCategoriesOnlyForExactlyOne)
{
    // The order matters: "1" turns debug output on first, so "0" and "yes" must turn it off again
    // and not merely leave it alone. The sync category stays without debug but with warnings
    // throughout.
    for (const char *value : {"1", "0", "yes"}) {
        qputenv("TESSEL_VERBOSE", value);
        Logging::applyEnvironment();
        EXPECT_EQ(lcLLM().isDebugEnabled(), QByteArray(value) == "1") << value;
        EXPECT_FALSE(lcSync().isDebugEnabled());
        EXPECT_TRUE(lcSync().isWarningEnabled());
    }
    // Environment and category filters belong to the whole process, so they are put back for the
    // tests that follow.
    qunsetenv("TESSEL_VERBOSE");
    Logging::applyEnvironment();
    EXPECT_FALSE(lcLLM().isDebugEnabled());
}

} // namespace
