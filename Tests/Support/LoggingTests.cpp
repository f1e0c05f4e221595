// Work given up leaves exactly one warning line under its room's category, naming what was given
// up and why; a cancellation leaves none. A table over representative places.

#include "Account/SyncBase.h"
#include "LLM/CachingLLMClient.h"
#include "Store/CorrectionStore.h"
#include "Store/SettingsStore.h"
#include "Support/AsyncJob.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeLLMClient.h"
#include "Support/Files.h"
#include "Support/Logging.h"

#include <QDir>
#include <QList>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <stdexcept>

using namespace AsyncTesting;

namespace {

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
    // The handler is installed while the members are initialised, after m_lines is built but
    // before s_lines points to it; capture() drops what arrives in between.
    MessageCapture() : m_previous(qInstallMessageHandler(&MessageCapture::capture))
    {
        s_lines = &m_lines;
    }
    // Puts the earlier handler back before clearing the pointer, so later messages go where they
    // went before.
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    QList<Line> warnings() const
    {
        QList<Line> found;
        for (const Line &line : m_lines)
            if (line.type == QtWarningMsg)
                found.append(line);
        return found;
    }

private:
    // Static because Qt takes a plain function pointer, which cannot carry an object; s_lines
    // leads it to the current capture.
    static void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_lines)
            s_lines->append({type, QString::fromUtf8(context.category), message});
    }

    // Shared by the whole class, so only one capture may live at a time: a second would take over
    // the lines, and its end would leave the first with none.
    static inline QList<Line> *s_lines = nullptr;
    QList<Line> m_lines;
    QtMessageHandler m_previous;
};

// The cached-answer case calls this twice, once for the file name and once for the lookup; both
// must give the same key, or the broken file would not be found.
LLMRequest request()
{
    LLMRequest r;
    r.model = QStringLiteral("gemini-test");
    r.systemPrompt = QStringLiteral("Format.");
    r.userText = QStringLiteral("one half");
    return r;
}

QCoro::Task<> failing()
{
    throw std::runtime_error("the disk is full");
    // Never reached, but it makes this a coroutine: the exception then ends up in the task instead
    // of leaving the call before Async::detach runs.
    co_return;
}

QCoro::Task<> cancelled()
{
    throw Cancelled();
    co_return;
}

// One way to make work fail, with the category its warning must carry. The folder handed to fail
// does not exist yet; a case that needs it creates it.
struct Site
{
    const char *name;
    const char *category; // empty: no warning at all
    std::function<void(const QString &folder)> fail;
};

const Site sites[] = {
    {"stored settings", "parlo.store",
     [](const QString &) {
         // The broken value is synced before a store loads it, and cleared and synced afterwards
         // so that it does not stay in the suite for a later run.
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
         const QString path
             = QDir(folder).filePath(CachingLLMClient::key(request()) + QStringLiteral(".json"));
         ASSERT_TRUE(Files::writeAtomically(path, "not json"));
         // The broken file must not end the request badly: it still has to finish, with the fake
         // client standing behind the cache.
         CachingLLMClient cache(std::make_shared<FakeLLMClient>(), folder, false);
         EXPECT_TRUE(observe(cache.complete(request(), {}))->ended);
     }},
    {"sync base", "parlo.sync",
     [](const QString &folder) {
         ASSERT_TRUE(Files::ensureFolder(folder));
         ASSERT_TRUE(Files::writeAtomically(QDir(folder).filePath(SyncBase::fileName), "{"));
         EXPECT_EQ(SyncBase::load(folder), std::nullopt);
     }},
    {"background task", "parlo.support", [](const QString &) { Async::detach(failing()); }},
    {"cancelled background task", "", [](const QString &) { Async::detach(cancelled()); }},
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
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
    MessageCapture capture;
    site.fail(temporary.filePath(QStringLiteral("data")));

    // Read straight after fail() without another turn of the event loop, so a warning has to be
    // logged by then.
    const QList<Line> warnings = capture.warnings();
    if (!*site.category) {
        EXPECT_TRUE(warnings.isEmpty()) << warnings.value(0).message.toStdString();
        return;
    }
    // Stops the test here on any other count, which keeps the indexing below in range.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0].category, QLatin1String(site.category));
    // "What was given up: why", the why being the failure's own description.
    const qsizetype colon = warnings[0].message.indexOf(QStringLiteral(": "));
    ASSERT_GT(colon, 0) << warnings[0].message.toStdString();
    EXPECT_GT(warnings[0].message.size(), colon + 2) << warnings[0].message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Sites, GivenUpWorkTest, ::testing::ValuesIn(sites),
                         [](const ::testing::TestParamInfo<Site> &info) {
                             // GoogleTest allows no spaces in parameter names, so "sync base"
                             // becomes "syncbase". Names that differ only in the dropped
                             // characters would clash.
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     name += c;
                             return name;
                         });

TEST(LoggingShorthands, TurnOnTheirCategoriesOnlyForExactlyOne)
{
    // "1" comes first, so "0" must also switch the category off again, not merely leave it off.
    for (const char *value : {"1", "0", "yes"}) {
        qputenv("TESSEL_VERBOSE", value);
        Logging::applyEnvironment();
        EXPECT_EQ(lcLLM().isDebugEnabled(), QByteArray(value) == "1") << value;
        // The variable does not reach this category, whose warnings stay on throughout.
        EXPECT_FALSE(lcSync().isDebugEnabled());
        EXPECT_TRUE(lcSync().isWarningEnabled());
    }
    // Applied once more after unsetting, so that later tests do not inherit debug output.
    qunsetenv("TESSEL_VERBOSE");
    Logging::applyEnvironment();
    EXPECT_FALSE(lcLLM().isDebugEnabled());
}

} // namespace
