// Runs the built parlo-eval on small gold and pair files, against a stand-in for the vendor
// service on 127.0.0.1 or on answers recorded by an earlier run.

#include "Eval/MathJudge.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeParloServer.h"
#include "Support/Files.h"
#include "Support/Json.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The source folder is compiled in, so the fixtures are found whatever folder the tests are
// started from.
const QString fixtures = QStringLiteral(PARLO_SOURCE_DIR "/Tests/EvalDriver/fixtures/");

QString fixture(const QString &name)
{
    return fixtures + name;
}

// The service's completions: the formatter's answer for each transcript of the gold fixture,
// and a judge that accepts exactly the candidates in `accepted` and says nothing about those
// in `silent`. Every completion must carry a session token the service handed out.
class EvalService
{
public:
    // The handler captures this, so the object must stay where it was built for as long as the
    // server can call it. It reads accepted, silent and formatted at each request, which lets a
    // test change them between two runs of the driver.
    EvalService()
    {
        token = server.signIn(QStringLiteral("eval@example.com"));
        server.setHandler(
            [this](const FakeHttpServer::Received &request) { return answer(request); });
    }

    FakeParloServer server;
    QString token;
    // By default the judge accepts the formatter's answer for "one half x" and the candidate of
    // the known-equivalent control. The known-wrong candidate, x^2-y^2, is not in the set, so it
    // is rejected and the judge passes its check.
    QSet<QString> accepted {QStringLiteral("\\frac{x}{2}"), QStringLiteral("\\frac{a}{b}")};
    // Candidates that get no row at all in the reply, which is different from a row that says they
    // are not the same.
    QSet<QString> silent;
    // The formatter's answer for each transcript.
    QMap<QString, Json> formatted {
        {"x squared plus one", Json {{"kind", "math"}, {"content", "x^2+1"}}},
        {"one half x", Json {{"kind", "math"}, {"content", "\\frac{x}{2}"}}},
        {"e to the x plus one", Json {{"kind", "math"}, {"content", "e^x+1"}}},
        {"see you tomorrow", Json {{"kind", "text"}, {"content", "See you tomorrow."}}},
    };

private:
    // The path is checked first, then the token, and only then is the body read. Formatter and
    // judge share one endpoint, so the response schema in the request tells them apart: the
    // judge's schema goes to judge(), and another schema or none goes to format().
    FakeHttpServer::Answer answer(const FakeHttpServer::Received &received)
    {
        if (received.path != QLatin1String("/v1/complete"))
            return FakeParloServer::refusal(404, "not_found", "No such endpoint.");
        const QByteArray bearer = received.header("Authorization");
        // Skips the 7 characters of "Bearer " to get the bare token.
        if (!bearer.startsWith("Bearer ") || !server.isValid(QString::fromUtf8(bearer.mid(7))))
            return FakeParloServer::refusal(401, "unauthorized", "Sign in again.");
        const Json request = received.json().at("request");
        const QString userText = request.at("userText").get<QString>();
        if (QString::fromStdString(request.value("responseSchemaJSON", std::string()))
            == MathJudge::responseSchemaJSON)
            return judge(userText);
        return format(userText);
    }

    FakeHttpServer::Answer format(const QString &userText) const
    {
        // Takes the text after the last "Transcript: " marker, which is 12 characters long, so
        // that earlier uses of the word in the prompt do not matter.
        const QString transcript
            = userText.mid(userText.lastIndexOf(QStringLiteral("Transcript: ")) + 12);
        // A transcript that is not in the map gives a null segment, so a new gold item in the
        // fixture needs its entry in formatted as well.
        const Json segments = Json::array({formatted.value(transcript.trimmed())});
        return FakeParloServer::completion(
            QString::fromUtf8(JsonCoding::encode(Json {{"segments", segments}})));
    }

    FakeHttpServer::Answer judge(const QString &userText) const
    {
        // One request can hold several numbered pairs. Each match captures the number and the
        // candidate, and the line breaks in the pattern tie it to the prompt's layout: Mode,
        // Reference and Candidate on successive lines. If that layout changes, nothing matches and
        // the reply has no verdicts.
        static const QRegularExpression block(
            QStringLiteral(R"(\[(\d+)\] Mode: [^\n]*\nReference: [^\n]*\nCandidate: ([^\n]*))"));
        Json rows = Json::array();
        for (auto it = block.globalMatch(userText); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            const QString candidate = match.captured(2);
            // Skipping the pair leaves a gap in the indexes; the rows after it keep the numbers
            // they had in the request.
            if (silent.contains(candidate))
                continue;
            rows.push_back({{"index", match.captured(1).toLongLong()},
                            {"reason", "checked"},
                            {"same", accepted.contains(candidate)}});
        }
        return FakeParloServer::completion(
            QString::fromUtf8(JsonCoding::encode(Json {{"verdicts", rows}})));
    }
};

struct DriverRun
{
    // Stays -1 for a driver that did not exit normally, so a crash cannot be taken for one of the
    // driver's own exit codes.
    int status = -1;
    QString out;
    QString err;
};

// The environment of a run: nothing of the developer's keys, tokens or caches.
QProcessEnvironment cleanEnvironment(const QTemporaryDir &home)
{
    // Starts from the system environment and removes only the three variables that could supply a
    // key, a token or an address. The cache root then moves into the temporary folder, so a run
    // without --cache can neither read nor leave answers in the user's own cache.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"TESSEL_API_KEY", "PARLO_SESSION_TOKEN", "PARLO_SERVER_URL"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    return environment;
}

// Runs the driver in `folder` while this thread's event loop serves the stand-in service.
DriverRun runDriver(const QStringList &arguments, const QProcessEnvironment &environment,
                    const QString &folder)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(PARLO_EVAL_PATH), arguments);
    EXPECT_TRUE(process.waitForStarted());
    // The service answers on this thread's event loop, so the wait has to keep that loop turning.
    // A blocking waitForFinished would leave the driver's requests unanswered until it timed out.
    // The limit is 120000 ms, two minutes.
    EXPECT_TRUE(
        AsyncTesting::runUntil([&] { return process.state() == QProcess::NotRunning; }, 120000));
    DriverRun run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString readText(const QString &path)
{
    // A file that cannot be opened reads as a null string, so a missing report fails the caller's
    // comparison without an error of its own.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

Json readJson(const QString &path)
{
    return JsonCoding::decode(readText(path).toUtf8());
}

// The item results by id.
QMap<QString, Json> readResults(const QString &path)
{
    // The map is ordered by id, not by line, so tests can compare keys() with a sorted list even
    // if the driver finishes items in another order. If an id appeared twice, the later line would
    // replace the earlier one.
    QMap<QString, Json> results;
    for (const QString &line : JsonCoding::splitJsonLines(readText(path))) {
        const Json result = JsonCoding::decode(line.toUtf8());
        results.insert(result.at("id").get<QString>(), result);
    }
    return results;
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty temporary
// folder, a new service with no requests counted and a new token. Runs within one test share all
// three.
class ParloEvalTest : public ::testing::Test
{
protected:
    QStringList serviceArguments(const QString &out,
                                 const QString &equivalent
                                 = fixture("known_equivalent.jsonl")) const
    {
        // The client name must stay at index 1, because several tests replace arguments[1]. Other
        // values are found through the index of their option plus one. A batch size of 2 fixes how
        // many judge requests the tests expect.
        return {"--client",
                "service",
                "--gold",
                fixture("gold.jsonl"),
                "--known-wrong",
                fixture("known_wrong.jsonl"),
                "--known-equivalent",
                equivalent,
                "--cache",
                home.filePath("answers"),
                "--out",
                home.filePath(out),
                "--batch-size",
                "2",
                "--concurrency",
                "2"};
    }

    QProcessEnvironment serviceEnvironment() const
    {
        QProcessEnvironment environment = cleanEnvironment(home);
        // The address and the token reach the driver through the environment. Tests that need a
        // run without them start from cleanEnvironment() or remove the variable again.
        environment.insert("PARLO_SERVER_URL", service.server.baseURL().toString());
        environment.insert("PARLO_SESSION_TOKEN", service.token);
        return environment;
    }

    QTemporaryDir home;
    EvalService service;
};

TEST_F(ParloEvalTest, ServiceRunWritesSummariesAndCacheOnlyRunReplaysThem)
{
    const DriverRun run = runDriver(serviceArguments("out"), serviceEnvironment(), home.path());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();

    const Json summary = readJson(home.filePath("out/summary.json"));
    // Of the four gold items, alg-01 and prose-01 match strictly and alg-02 is accepted by the
    // judge, which makes 3 of 4 correct (75%) and 2 of 4 strict (50%). The judge rejects calc-01,
    // as e^x+1 is not in the accepted set.
    EXPECT_EQ(summary.at("items"), 4);
    EXPECT_EQ(summary.at("strictCorrect"), 2);
    EXPECT_EQ(summary.at("correct"), 3);
    EXPECT_EQ(summary.at("judgeAccepts"), 1);
    EXPECT_EQ(summary.at("plainProseLeftAsProse"), 1);
    // The whole object is compared, so this also shows that controlsWithoutVerdict is absent when
    // both controls got a verdict.
    EXPECT_EQ(summary.at("judgeCheck"),
              (Json {{"knownWrong", 1},
                     {"knownWrongRejected", 1},
                     {"knownWrongAccepted", Json::array()},
                     {"knownEquivalent", 1},
                     {"knownEquivalentAccepted", 1}}));
    const QMap<QString, Json> results = readResults(home.filePath("out/results.jsonl"));
    ASSERT_EQ(results.keys(), (QStringList {"alg-01", "alg-02", "calc-01", "prose-01"}));
    EXPECT_EQ(results["alg-02"].at("correct"), true);
    EXPECT_EQ(results["calc-01"].at("failure"), "math differs (judge rejected)");

    const QString report = readText(home.filePath("out/report.txt"));
    EXPECT_TRUE(report.contains("accuracy 75.0% (3/4)   strict 50.0% (2)   judge accepts 1"));
    EXPECT_TRUE(run.out.contains(report.trimmed()));
    const QStringList table = readText(home.filePath("out/benchmark.md")).split('\n');
    ASSERT_GE(table.size(), 5);
    EXPECT_EQ(table[2], "| Dev, text input | 4 | 75.0% | 50.0% | 100.0% |");
    EXPECT_TRUE(table[4].startsWith("Plain prose left as prose (dev + held out): 100.0%."));
    const Json benchmark = readJson(home.filePath("out/benchmark.json"));
    EXPECT_EQ(benchmark.at("dev").at("correct"), 3);
    EXPECT_EQ(benchmark.at("judgeKnownWrongRejected"), 1);

    // Four formatter requests and two judge requests of two pairs, each with the token, which
    // appears nowhere in what the driver printed or wrote.
    const auto requests = service.server.received("/v1/complete");
    // The judge is asked about alg-02, calc-01 and the two controls. Strict matches are not sent
    // to it, so four pairs in batches of two make two requests, and with four formatter requests
    // the total is 6.
    ASSERT_EQ(requests.size(), 6u);
    for (const auto &request : requests)
        EXPECT_EQ(request.header("Authorization"), "Bearer " + service.token.toUtf8());
    // Covers both output streams here, then each file in the output folder below, so a file the
    // driver starts to write later is checked without a change to this test.
    EXPECT_FALSE(run.out.contains(service.token) || run.err.contains(service.token));
    for (const QString &name : QDir(home.filePath("out")).entryList(QDir::Files))
        EXPECT_FALSE(readText(home.filePath("out/" + name)).contains(service.token))
            << name.toStdString();

    // The same run from the recorded answers alone, without the service.
    QStringList arguments = serviceArguments("replay");
    // Only the client and the output folder change; --cache still names the folder the first run
    // filled. The clean environment has neither address nor token, so the answers can come only
    // from that folder.
    arguments[1] = "cache-only";
    const DriverRun replay = runDriver(arguments, cleanEnvironment(home), home.path());
    ASSERT_EQ(replay.status, 0) << replay.err.toStdString();
    EXPECT_EQ(service.server.received("/v1/complete").size(), 6u);
    const QMap<QString, Json> replayed = readResults(home.filePath("replay/results.jsonl"));
    for (const QString &id : results.keys()) {
        // Some fields exist only for some items: judgeSame, for one, is left out where there is no
        // verdict. The null default makes a field that is absent from both runs compare equal,
        // while one absent from a single run still shows as a difference.
        for (const char *key : {"output", "correct", "correctStrict", "failure", "judgeSame"})
            EXPECT_EQ(replayed[id].value(key, Json()), results[id].value(key, Json()))
                << id.toStdString() << " " << key;
    }
    EXPECT_EQ(readJson(home.filePath("replay/summary.json")).at("judgeCheck"),
              summary.at("judgeCheck"));
}

TEST_F(ParloEvalTest, JudgeThatFailsItsControlsEndsWithStatusThreeAndStillWritesTheSummary)
{
    struct Case
    {
        const char *name;
        QSet<QString> accepted;
        QSet<QString> silent;
        Json check;
        // May be left out: the contains() check below then holds for whatever was printed. The
        // same goes for reportLine.
        QString note {}; // printed besides the judge's failure
        QString reportLine {};
    };
    const QList<Case> cases {
        {"known-equivalent pair rejected",
         {"\\frac{x}{2}"},
         {},
         {{"knownWrong", 1},
          {"knownWrongRejected", 1},
          {"knownWrongAccepted", Json::array()},
          {"knownEquivalent", 1},
          {"knownEquivalentAccepted", 0}}},
        {"known-wrong pair accepted",
         {"\\frac{x}{2}", "\\frac{a}{b}", "x^2-y^2"},
         {},
         {{"knownWrong", 1},
          {"knownWrongRejected", 0},
          {"knownWrongAccepted", Json::array({"kw-01"})},
          {"knownEquivalent", 1},
          {"knownEquivalentAccepted", 1}}},
        // A control without a verdict is not counted as rejected.
        {"no verdict for a control and an item",
         {"\\frac{a}{b}"},
         {"x^2-y^2", "\\frac{x}{2}"},
         {{"knownWrong", 1},
          {"knownWrongRejected", 0},
          {"knownWrongAccepted", Json::array()},
          {"knownEquivalent", 1},
          {"knownEquivalentAccepted", 1},
          {"controlsWithoutVerdict", 1}},
         "the judge returned no verdict for 1 item(s), counted as not correct and not as "
         "rejected: alg-02",
         "judge known wrong rejected 0/1   known equivalent accepted 1/1   controls without "
         "verdict 1"},
        {"no verdict for either control",
         {"\\frac{x}{2}"},
         {"x^2-y^2", "\\frac{a}{b}"},
         {{"knownWrong", 1},
          {"knownWrongRejected", 0},
          {"knownWrongAccepted", Json::array()},
          {"knownEquivalent", 1},
          {"knownEquivalentAccepted", 0},
          {"controlsWithoutVerdict", 2}},
         {},
         "judge known wrong rejected 0/1   known equivalent accepted 0/1   controls without "
         "verdict 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The service is shared by the cases, so both sets are replaced each time. Setting only
        // one would carry the other over from the case before.
        service.accepted = c.accepted;
        service.silent = c.silent;
        // The name of the case also names its folders, with hyphens for spaces. The checks after
        // the loop spell out one such folder, so renaming that case means changing the path there
        // too.
        const QString out = QString::fromLatin1(c.name).replace(' ', '-');
        // A fresh cache, so that every case asks the judge.
        QStringList arguments = serviceArguments(out);
        arguments[arguments.indexOf("--cache") + 1] = home.filePath("answers-" + out);
        const DriverRun run = runDriver(arguments, serviceEnvironment(), home.path());
        // Status 3 is kept apart from 1 and 2, which the tests below expect for unreadable files
        // and bad inputs. The run did finish here, which is why the summary and benchmark files
        // can be read next.
        EXPECT_EQ(run.status, 3) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("the judge failed its check"));
        EXPECT_TRUE(run.err.contains(c.note)) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(c.reportLine)) << run.out.toStdString();
        EXPECT_EQ(readJson(home.filePath(out + "/summary.json")).at("judgeCheck"), c.check);
        EXPECT_EQ(readJson(home.filePath(out + "/benchmark.json")).at("judgeKnownWrongRejected"),
                  c.check.at("knownWrongRejected"));
    }

    // The item the judge said nothing about is not counted as a rejection.
    const QMap<QString, Json> results
        = readResults(home.filePath("no-verdict-for-a-control-and-an-item/results.jsonl"));
    EXPECT_EQ(results["alg-02"].at("judgeReason"), Json(MathJudge::noVerdictReason));
    EXPECT_EQ(results["alg-02"].at("correct"), false);
    // The key is absent, not false: false would mean that the judge had looked at the pair and
    // rejected it. The item still counts as not correct.
    EXPECT_FALSE(results["alg-02"].contains("judgeSame"));
    EXPECT_EQ(results["alg-02"].at("failure"), "math differs (no verdict from the judge)");
    // The judge did answer for calc-01 in the same run, so one missing verdict does not spoil the
    // others.
    EXPECT_EQ(results["calc-01"].at("judgeReason"), "checked");
}

TEST_F(ParloEvalTest, BadInputsFailBeforeAnyRequestWithAClearMessage)
{
    QTemporaryDir scratch;
    QFile notText(scratch.filePath("latin1.jsonl"));
    ASSERT_TRUE(notText.open(QIODevice::WriteOnly));
    // The byte E9 starts a three-byte sequence in UTF-8, but a quotation mark follows it, so the
    // text cannot be decoded.
    notText.write("{\"id\": \"caf\xe9\"}\n");
    notText.close();
    const QString fifo = scratch.filePath("gold.fifo");
    // Nothing opens the writing end. Opening such a FIFO for reading blocks, so the driver has to
    // look at the type of the file before it opens it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    struct Case
    {
        const char *name;
        QString gold;
        QString knownWrong;
        QString knownEquivalent;
        // Status 1 goes with a path that cannot be read as a file, and status 2 with a file that
        // was read but whose content is wrong: not UTF-8, or an id used twice.
        int status;
        QString message;
    };
    const QList<Case> cases {
        {"missing gold file", scratch.filePath("missing.jsonl"), fixture("known_wrong.jsonl"),
         fixture("known_equivalent.jsonl"), 1,
         QString("The file “%1” doesn’t exist.").arg(scratch.filePath("missing.jsonl"))},
        {"gold path is a folder", scratch.path(), fixture("known_wrong.jsonl"),
         fixture("known_equivalent.jsonl"), 1,
         QString("“%1” isn’t a regular file (a folder, a FIFO or a device).").arg(scratch.path())},
        // A FIFO with no writer would hold the run for ever.
        {"gold path is a FIFO", fifo, fixture("known_wrong.jsonl"),
         fixture("known_equivalent.jsonl"), 1,
         QString("“%1” isn’t a regular file (a folder, a FIFO or a device).").arg(fifo)},
        {"gold file not UTF-8", notText.fileName(), fixture("known_wrong.jsonl"),
         fixture("known_equivalent.jsonl"), 2, "isn’t valid UTF-8 text"},
        {"missing pairs file", fixture("gold.jsonl"), scratch.filePath("none.jsonl"),
         fixture("known_equivalent.jsonl"), 1, "none.jsonl” doesn’t exist."},
        {"control pair with a gold item's id", fixture("gold.jsonl"),
         fixture("known_wrong_gold_id.jsonl"), fixture("known_equivalent.jsonl"), 2,
         "lint: alg-01: pair id in the known-wrong pairs is already used in the gold set"},
        {"two control pairs with one id", fixture("gold.jsonl"), fixture("known_wrong.jsonl"),
         fixture("known_equivalent_wrong_id.jsonl"), 2,
         "lint: kw-01: pair id in the known-equivalent pairs is already used in the known-wrong "
         "pairs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList arguments = serviceArguments("out", c.knownEquivalent);
        arguments[arguments.indexOf("--gold") + 1] = c.gold;
        arguments[arguments.indexOf("--known-wrong") + 1] = c.knownWrong;
        const DriverRun run = runDriver(arguments, serviceEnvironment(), home.path());
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        // The cases share one output folder name, which works because none of them may create it.
        // If a case did, this check would fail for the later ones too.
        EXPECT_FALSE(QDir(home.filePath("out")).exists());
    }
    // Asked without a path, so it counts requests to any address, and asked after the loop, so it
    // covers the cases together.
    EXPECT_TRUE(service.server.received().empty());
}

// An empty or malformed gold set (or pair file) is a problem of the inputs: status 2 and a
// sentence naming the file, the line and the field, before anything is asked of the service.
TEST_F(ParloEvalTest, AnEmptyOrMalformedGoldSetEndsWithStatusTwoNamingLineAndField)
{
    QTemporaryDir scratch;
    // A good first line from the fixture, then the one given.
    const auto write = [&](const QString &name, const QString &secondLine,
                           const QString &from = fixture("gold.jsonl")) {
        QFile file(scratch.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        if (!secondLine.isNull())
            file.write((readText(from).split('\n').first() + '\n' + secondLine + '\n').toUtf8());
        return file.fileName();
    };
    struct Case
    {
        const char *name;
        QString gold;
        QString knownWrong;
        QString message;
    };
    const QString wrong = fixture("known_wrong.jsonl");
    // The files are written while this list is built, so they are all in place before the first
    // run. The last case keeps the good gold set and breaks the pair file, taking its first line
    // from the known-wrong fixture.
    const QList<Case> cases {
        {"empty gold set", write("empty.jsonl", QString()), wrong,
         "parlo-eval: the gold set empty.jsonl holds no items; there is nothing to score."},
        {"line that is not JSON", write("broken.jsonl", R"({"id": "alg-09", "category")"), wrong,
         "parlo-eval: broken.jsonl line 2: "},
        {"missing notes field",
         write("no-notes.jsonl",
               R"({"id": "alg-09", "category": "algebra", "mode": "equation", )"
               R"("spoken": "x", "gold": "x"})"),
         wrong, R"(parlo-eval: no-notes.jsonl line 2: The field "notes" is missing.)"},
        {"bad mode",
         write("bad-mode.jsonl",
               R"({"id": "alg-09", "category": "algebra", "mode": "formula", )"
               R"("spoken": "x", "gold": "x", "notes": ""})"),
         wrong,
         R"(parlo-eval: bad-mode.jsonl line 2: The field "mode" holds "formula", which is not )"
         R"(a mode: use dictate, equation, auto.)"},
        {"spoken that is not text",
         write("number.jsonl",
               R"({"id": "alg-09", "category": "algebra", "mode": "equation", )"
               R"("spoken": 3, "gold": "x", "notes": ""})"),
         wrong, R"(parlo-eval: number.jsonl line 2: The field "spoken" must be text, not 3.)"},
        {"pair without a candidate", fixture("gold.jsonl"),
         write("pairs.jsonl", R"({"id": "kw-09", "mode": "equation", "reference": "x"})", wrong),
         R"(parlo-eval: pairs.jsonl line 2: The field "candidate" is missing.)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList arguments = serviceArguments("out");
        arguments[arguments.indexOf("--gold") + 1] = c.gold;
        arguments[arguments.indexOf("--known-wrong") + 1] = c.knownWrong;
        // Both clients must refuse with the same status and message, so the inputs have to be
        // checked before the choice of client matters.
        for (const char *client : {"service", "cache-only"}) {
            arguments[1] = QString::fromLatin1(client);
            const DriverRun run = runDriver(arguments, serviceEnvironment(), home.path());
            EXPECT_EQ(run.status, 2) << client << " " << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
            // The decoder's own wording must not reach the user; the message has to name the field
            // and the allowed modes instead.
            EXPECT_FALSE(run.err.contains("invalid raw value"));
            EXPECT_FALSE(QDir(home.filePath("out")).exists());
        }
    }
    EXPECT_TRUE(service.server.received().empty());
}

TEST_F(ParloEvalTest, ServiceClientNeedsATokenAndAnAddressThatMayCarryIt)
{
    // This token was never handed out by the service, so EvalService answers 401 and its message,
    // "Sign in again.", must reach the user.
    const QString rejected = QStringLiteral("not-a-session-of-this-service");
    struct Case
    {
        const char *name;
        // Empty means that the variable is not set at all.
        std::optional<QString> token;
        // Added after the usual arguments. The environment still names the local service, and the
        // expected message names the address given here, so the option wins over PARLO_SERVER_URL.
        QStringList extra;
        QString message;
    };
    const QList<Case> cases {
        {"no token", std::nullopt, {}, "No session token: set PARLO_SESSION_TOKEN."},
        {"plain http to another machine",
         service.token,
         {"--server-url", "http://eval.example.com"},
         "The service address \"http://eval.example.com\" cannot carry the session token"},
        {"token the service refuses", rejected, {}, "Sign in again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = serviceEnvironment();
        // serviceEnvironment() has already set a valid token, so it is removed first; otherwise
        // the case without a token would run with it.
        environment.remove("PARLO_SESSION_TOKEN");
        if (c.token)
            environment.insert("PARLO_SESSION_TOKEN", *c.token);
        const DriverRun run
            = runDriver(serviceArguments("out") + c.extra, environment, home.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        // An error about a token must not repeat it. Both the refused token and the valid one are
        // looked for, in both streams.
        EXPECT_FALSE(run.err.contains(rejected) || run.out.contains(rejected));
        EXPECT_FALSE(run.err.contains(service.token) || run.out.contains(service.token));
    }
}

// The arguments without an option and its value.
QStringList without(QStringList arguments, const QString &option)
{
    // Removes two entries, so the option must be one that takes a value. Arguments without the
    // option come back unchanged.
    const qsizetype at = arguments.indexOf(option);
    if (at >= 0)
        arguments.remove(at, 2);
    return arguments;
}

TEST_F(ParloEvalTest, ALiveRunAsksTheServiceAgainAndEveryReportCountsCachedAnswers)
{
    // Two live runs without a named cache, the service's answer for one item changed between
    // them: the second run asks the service and scores the new answer.
    const QStringList arguments = without(serviceArguments("first"), "--cache");
    const DriverRun first = runDriver(arguments, serviceEnvironment(), home.path());
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    const Json firstAnswers = readJson(home.filePath("first/summary.json")).at("answers");
    // Four formatter answers and two from the judge. The count is of answers, one for each
    // request, not of gold items.
    EXPECT_EQ(firstAnswers.at("count"), 6);
    EXPECT_EQ(firstAnswers.at("fromCache"), 0);
    const QString folder = firstAnswers.at("cacheFolder").get<QString>();
    // Without --cache the driver makes its own folder under XDG_CACHE_HOME, which
    // cleanEnvironment() points into the temporary home.
    EXPECT_TRUE(folder.startsWith(home.filePath("cache/Parlo/eval-cache/")))
        << folder.toStdString();
    EXPECT_TRUE(readText(home.filePath("first/report.txt"))
                    .contains("answers from the cache: 0 of 6 (" + folder + ")"));

    service.formatted["x squared plus one"] = Json {{"kind", "math"}, {"content", "x^3"}};
    const DriverRun second = runDriver(without(serviceArguments("second"), "--cache"),
                                       serviceEnvironment(), home.path());
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    // Four formatter requests and, with the new answer to judge, three judge requests.
    const size_t asked = service.server.received("/v1/complete").size();
    // x^3 no longer matches the gold text, so alg-01 goes to the judge as a fifth pair. Five pairs
    // in batches of two make three requests: 6 from the first run, then 4 + 3 = 7 from the second,
    // 13 in all.
    EXPECT_EQ(asked, 13u);
    EXPECT_EQ(readResults(home.filePath("second/results.jsonl"))["alg-01"].at("correct"), false);
    const Json secondAnswers = readJson(home.filePath("second/summary.json")).at("answers");
    EXPECT_EQ(secondAnswers.at("count"), 7);
    EXPECT_EQ(secondAnswers.at("fromCache"), 0);
    // Each run without a named cache gets a folder of its own, so the second cannot pick up the
    // answers of the first.
    EXPECT_NE(secondAnswers.at("cacheFolder").get<QString>(), folder);

    // Named, the first run's folder answers the formatter's requests from what it holds; the
    // summary, the report and the printed report say so.
    QStringList named = serviceArguments("named");
    // The service would still answer x^3 for alg-01, but this folder holds the earlier x^2+1. That
    // is a strict match again, so the judge has the same four pairs as in the first run and all 6
    // answers are found.
    named[named.indexOf("--cache") + 1] = folder;
    const DriverRun third = runDriver(named, serviceEnvironment(), home.path());
    ASSERT_EQ(third.status, 0) << third.err.toStdString();
    const Json thirdAnswers = readJson(home.filePath("named/summary.json")).at("answers");
    EXPECT_EQ(thirdAnswers.at("count"), 6);
    EXPECT_EQ(thirdAnswers.at("fromCache"), 6);
    const QString line = "answers from the cache: 6 of 6 (" + folder + ")";
    EXPECT_TRUE(readText(home.filePath("named/report.txt")).contains(line));
    EXPECT_TRUE(third.out.contains(line)) << third.out.toStdString();
    // The count has not moved since the second run, so the third sent nothing.
    EXPECT_EQ(service.server.received("/v1/complete").size(), asked);
}

TEST_F(ParloEvalTest, OptionsOutsideTheirRangeAreRefusedBeforeAnythingIsSent)
{
    struct Case
    {
        QStringList options;
        int status;
        QString message;
    };
    const QString wer = "--max-prose-wer needs a fraction from 0 to 1, such as 0.1.";
    // The values nan and inf parse as numbers, so the range check has to refuse them as well. The
    // last case is a value within the range and must run to the end, which shows that the option
    // itself is accepted.
    const QList<Case> cases {
        {{"--max-prose-wer", "nan"}, 2, wer},
        {{"--max-prose-wer", "-0.1"}, 2, wer},
        {{"--max-prose-wer", "inf"}, 2, wer},
        {{"--max-prose-wer", "1.5"}, 2, wer},
        {{"--concurrency", "0"}, 2, "--concurrency needs a whole number of at least 1."},
        {{"--batch-size", "-2"}, 2, "--batch-size needs a whole number of at least 1."},
        {{"--min-per-category", "-1"}, 2, "--min-per-category needs a whole number of at least 0."},
        {{"--client", "telepathy"}, 2, "Unknown client \"telepathy\""},
        {{"--max-prose-wer", "0.1"}, 0, ""},
    };
    for (const Case &c : cases) {
        const std::string name = c.options.join(' ').toStdString();
        SCOPED_TRACE(name);
        // The position of the case in the list gives each run its own folder. This relies on c
        // being a reference into cases; with a copy the subtraction would have no meaning.
        const QString out = home.filePath("out-" + QString::number(&c - cases.data()));
        // The options are added at the end, so --concurrency, --batch-size and --client appear
        // twice in those cases. The expected messages are about the later value, so the last one
        // given counts.
        QStringList arguments = serviceArguments("unused") + c.options;
        arguments[arguments.indexOf("--out") + 1] = out;
        // Taken before each run because the service keeps its count across the cases; the check
        // below compares with this number, not with zero.
        const size_t before = service.server.received().size();
        const DriverRun run = runDriver(arguments, serviceEnvironment(), home.path());
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        if (c.status != 0) {
            EXPECT_TRUE(run.err.contains("See parlo-eval --help")) << run.err.toStdString();
            EXPECT_EQ(service.server.received().size(), before);
            EXPECT_FALSE(QDir(out).exists());
        }
    }
}

TEST_F(ParloEvalTest, OnlyTheDevSetFillsTheBenchmarkFiles)
{
    const DriverRun dev = runDriver(serviceArguments("out"), serviceEnvironment(), home.path());
    ASSERT_EQ(dev.status, 0) << dev.err.toStdString();
    // Makes sure that the first run did write the file, so that its absence further down means
    // that the second run removed it.
    ASSERT_TRUE(QFile::exists(home.filePath("out/benchmark.md")));

    // Another set in the same folder: its own summary, and no benchmark row that calls it the
    // dev set (the dev run's files are gone, not left beside the other set's summary).
    const DriverRun other = runDriver(serviceArguments("out") + QStringList {"--set", "unseen"},
                                      serviceEnvironment(), home.path());
    ASSERT_EQ(other.status, 0) << other.err.toStdString();
    // The summary is written for any set and replaces the one from the dev run, since both runs
    // use the same folder.
    EXPECT_EQ(readJson(home.filePath("out/summary.json")).at("set"), "unseen");
    EXPECT_TRUE(readText(home.filePath("out/report.txt")).startsWith("set=unseen input=text"));
    EXPECT_FALSE(QFile::exists(home.filePath("out/benchmark.md")));
    EXPECT_FALSE(QFile::exists(home.filePath("out/benchmark.json")));
    // Leaving out the benchmark files is not an error: the run ends with status 0 and says so on
    // the error stream.
    EXPECT_TRUE(other.err.contains("no benchmark.json or benchmark.md for the set \"unseen\""))
        << other.err.toStdString();
}

} // namespace
