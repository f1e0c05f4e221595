// The self test end to end: the shipped recording, a tiny random Whisper model from a hub on
// 127.0.0.1 and a fake Gemini API that answers a fixed formula whatever the junk transcript says.
#include "SelfTest.h"

#include "BuiltInService.h"
#include "FormatResult.h"
#include "LLM/LLMError.h"
#include "Speech/AudioFileLoader.h"
#include "Speech/AudioFormat.h"
#include "Speech/WhisperTranscriber.h"
#include "Store/KeychainStore.h"
#include "Store/SettingsStore.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeGeminiServer.h"
#include "Support/FakeModelHub.h"
#include "Support/FakeParloServer.h"
#include "Support/LoopbackNetworkAccessManager.h"
#include "Validation/KaTeXEngine.h"
#include "WhisperRuntime/WhisperFixtures.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <gtest/gtest.h>
#include <mutex>

using AsyncTesting::runUntil;
using namespace std::chrono_literals;

namespace {

// The same name is written out again in generatePath and in the report pattern of the first test.
// Change all of them together, or the formatter's request goes to a path for which no answer is
// queued.
const QString geminiModel = QStringLiteral("gemini-test-model");
// Where the formatter's completions go; the host's other paths answer the reachability check.
const QString generatePath = QStringLiteral("/v1beta/models/gemini-test-model:generateContent");

QByteArray tinyModelBytes()
{
    // fromStdString copies by length, so the zero bytes of a binary model file don't cut it short.
    return QByteArray::fromStdString(
        WhisperFixtures::readText(WhisperFixtures::folder() / "f32.bin"));
}

// The segments are encoded to JSON text first and travel as the text of one candidate, because the
// formatter parses the model's words as JSON of their own: a document inside a document. STOP
// marks the answer as complete rather than cut off.
FakeGeminiServer::Answer modelSays(const Json &segments)
{
    return FakeGeminiServer::candidates(
        {QString::fromUtf8(JsonCoding::encode(Json {{"segments", segments}}))},
        QStringLiteral("STOP"));
}

// Json::array keeps the outer level a list even with one element, while the inner pairs, each
// starting with a string, become an object. This single math segment is the one formula behind the
// report's "1 span(s) valid".
const Json formula = Json::array({{{"kind", "math"}, {"content", "x^2 + y^2 = z^2"}}});

// Every test gets its own folder, settings file, model hub and Gemini server, with options that
// point the self test at them. A test adjusts options, settings or the queued answers first, then
// calls run(), then checks report(). As set up here, a run finds a key and a model; a test that
// wants a failure takes something away or damages it.
class SelfTestRun : public ::testing::Test
{
protected:
    SelfTestRun()
    {
        // The key is looked for in the keyring, the environment and a .env file. Closing the first
        // two keeps a key on the developer's machine out of the tests, so the .env file below
        // decides. The flag is static and would outlast this test, hence the reset in the
        // destructor.
        KeychainStore::disabled = true;
        qunsetenv("TESSEL_API_KEY");
        // The name has to be the file the run requests for WhisperTranscriber::testModel, which
        // the report calls tiny.en.
        hub.addFile(QStringLiteral("ggml-tiny.en.bin"), tinyModelBytes());

        defaults
            = std::make_shared<QSettings>(folder.filePath("settings.conf"), QSettings::IniFormat);
        settings.whisperModel = WhisperTranscriber::testModel;
        settings.formatterModel = geminiModel;
        saveSettings();

        // The key sits in a ".env" two folders above where the search starts.
        writeDotEnv("TESSEL_API_KEY=test-key\n");
        QDir(folder.path()).mkpath(QStringLiteral("work/here"));

        options.searchFolder = folder.filePath("work/here");
        options.defaults = defaults;
        options.modelBase = folder.filePath("models");
        options.hub = hub.options();
        // The run calls this on its own thread, and a QNetworkAccessManager belongs to the thread
        // that creates it, so the options carry a factory and not a finished session. It captures
        // just the URL by value. The route sends requests for the real API host to the fake
        // server.
        options.makeSession = [url = gemini.url()] {
            auto session = LoopbackNetworkAccessManager::make();
            session->route(QStringLiteral("generativelanguage.googleapis.com"), url);
            return std::shared_ptr<QNetworkAccessManager>(session);
        };
        // Kept below the 180 s that run() waits, so a stuck run ends with its own time-out line
        // before the test gives up on it.
        options.timeout = 120s;
        // Lines arrive from the run's thread while the test's thread may read them, so both sides
        // take linesMutex. The callback holds a pointer to the fixture, which therefore has to
        // outlive the run.
        options.printLine = [this](const QString &line) {
            const std::lock_guard lock(linesMutex);
            lines.append(line);
        };
    }

    ~SelfTestRun() override { KeychainStore::disabled = false; }

    // Needed after each change to `settings`: the run is handed `defaults` and never sees this
    // struct. sync() writes at once what QSettings would otherwise leave for a later turn of the
    // event loop.
    void saveSettings()
    {
        SettingsStore(defaults).save(settings);
        defaults->sync();
    }

    // Signed in to `service`: the token is stored and the settings name its address.
    void signInTo(FakeParloServer &service)
    {
        const QString token = service.signIn(QStringLiteral("tester@example.com"));
        // The token reaches the run through the options, the account and address through the
        // settings. Both halves are needed: a test that saves the address alone gets the "not
        // signed in" failure.
        options.sessionToken = [token] { return std::optional(token); };
        settings.accountEmail = QStringLiteral("tester@example.com");
        settings.serverURLOverride = service.baseURL().toString();
        saveSettings();
    }

    void writeDotEnv(const QByteArray &text)
    {
        QFile file(folder.filePath(".env"));
        // A failed ASSERT leaves this helper, not the calling test. On success the file is flushed
        // and closed as `file` goes out of scope, so the key is on disk when the function returns.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    // Runs on another thread, as the entry point's blocked main thread would, while this thread
    // serves the fake servers.
    qint32 run()
    {
        // The lambda holds a copy of the options, so a test may change them between runs without
        // touching one already started.
        QFuture<qint32> future
            = QtConcurrent::run([options = options] { return SelfTest::run(options); });
        // Waiting has to keep this thread's event loop turning, since the fake servers answer from
        // it; a plain wait on the future would leave the run without replies. It is an EXPECT
        // because ASSERT can't be used in a function that returns a value.
        EXPECT_TRUE(runUntil([&] { return future.isFinished(); }, 180'000));
        return future.result();
    }

    // Hands out a copy taken under the lock, so the checks can read it without holding the mutex.
    QStringList report()
    {
        const std::lock_guard lock(linesMutex);
        return lines;
    }

    // Works out the expected line from the bundled recording itself, so a new recording needs no
    // new number here. The resource is first copied to a real file for the loader. A length of
    // 3.456 s would give "audio: 3.46 s from selftest.wav".
    static QString audioLine()
    {
        const QTemporaryDir copy;
        const QString path = copy.filePath("selftest.wav");
        QFile::copy(QStringLiteral(":/Parlo/selftest.wav"), path);
        const double seconds = AudioFormat::duration(AudioFileLoader::samples(path));
        return QStringLiteral("audio: %1 s from selftest.wav").arg(seconds, 0, 'f', 2);
    }

    // Declared first so that it is destroyed last: the settings file lies inside it, and QSettings
    // may still write to that file when it is destroyed.
    QTemporaryDir folder;
    std::shared_ptr<QSettings> defaults;
    TesselSettings settings;
    FakeModelHub hub;
    FakeGeminiServer gemini;
    SelfTest::Options options;
    std::mutex linesMutex;
    QStringList lines;
};

// The pattern is anchored at both ends, so it has to cover the whole line; characters that mean
// something in a regular expression need escaping by the caller.
void expectMatches(const QString &line, const QString &pattern)
{
    EXPECT_TRUE(
        QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(line).hasMatch())
        << line.toStdString() << "\n  does not match " << pattern.toStdString();
}

// The words are left open because a model with random weights transcribes junk, possibly nothing.
// The dot doesn't match a line break, so the transcript still has to stay on one line.
const QString transcriptLine
    = QStringLiteral(R"(transcript \(tiny\.en, \d+\.\d\d s incl\. load\): .*)");

TEST_F(SelfTestRun, AValidFormulaPassesWithSixLinesAndTheKeyFromAParentFolder)
{
    gemini.enqueue(generatePath, modelSays(formula));
    // A decimal comma in the user's locale does not reach the report.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const qint32 status = run();
    // The default locale is process-wide. It goes back before the first check, because a failing
    // ASSERT would leave the test early and hand German number formats to the tests after it.
    QLocale::setDefault(QLocale::c());
    const QStringList lines = report();

    EXPECT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 6) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Parlo self test"));
    EXPECT_EQ(lines[1], audioLine());
    expectMatches(lines[2], transcriptLine);
    expectMatches(
        lines[3],
        QStringLiteral(R"(formatted \(gemini-test-model, \d+\.\d\d s, ok\): x\^2 \+ y\^2 = z\^2)"));
    // The version is asked of the engine, so a KaTeX upgrade doesn't break this check.
    EXPECT_EQ(lines[4],
              QStringLiteral("KaTeX: 1 span(s) valid (KaTeX ") + KaTeXEngine::shared().version()
                  + QStringLiteral(")"));
    EXPECT_EQ(lines[5], QStringLiteral("PASS"));

    // The model came from the hub into the given folder; the request carried the found key, the
    // user's model and an equation-mode request for the transcript.
    EXPECT_TRUE(
        WhisperTranscriber::isDownloaded(WhisperTranscriber::testModel, *options.modelBase));
    ASSERT_EQ(gemini.received(generatePath).size(), 1u);
    const FakeHttpServer::Received &request = gemini.received(generatePath)[0];
    EXPECT_EQ(request.header("x-goog-api-key"), QByteArray("test-key"));
    EXPECT_EQ(request.path, QStringLiteral("/v1beta/models/gemini-test-model:generateContent"));
    // Takes everything after the first "load): ", including later occurrences of it. From
    // "transcript (tiny.en, 0.12 s incl. load): abc" it leaves "abc", which must be what ends the
    // request's text.
    const QString transcript = lines[2].section(QStringLiteral("load): "), 1);
    const QString userText = QString::fromStdString(
        request.json()["contents"][0]["parts"][0]["text"].get<std::string>());
    EXPECT_TRUE(userText.startsWith(QStringLiteral("Mode: equation\n"))) << userText.toStdString();
    EXPECT_TRUE(userText.endsWith(transcript)) << userText.toStdString();
}

TEST_F(SelfTestRun, AFormatterFailureIsItsOwnLine)
{
    gemini.enqueue(generatePath,
                   FakeGeminiServer::error(400, QStringLiteral("API key not valid.")));
    const qint32 status = run();
    const QStringList lines = report();

    EXPECT_EQ(status, 1);
    // Title, recording and transcript are already printed when the formatter fails, so the failure
    // is the fourth line. Its text is built from LLMError, which leaves the wording with one
    // owner.
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    expectMatches(lines[2], transcriptLine);
    EXPECT_EQ(lines[3],
              QStringLiteral("FAIL: ")
                  + LLMError::http(400, QStringLiteral("API key not valid.")).description());
}

TEST_F(SelfTestRun, AnAnswerWithoutMathFailsOnTheVerdict)
{
    gemini.enqueue(generatePath,
                   modelSays(Json::array({{{"kind", "text"}, {"content", "No formula here."}}})));
    const qint32 status = run();
    const QStringList lines = report();

    EXPECT_EQ(status, 1);
    // The failure stands where a passing run has its KaTeX line, as the fifth and last line.
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    // The answer is valid, it just is not mathematics: the line says so, not "expected valid
    // LaTeX".
    EXPECT_EQ(lines[4],
              QStringLiteral("FAIL: the formatted answer holds no mathematics (status ok), though "
                             "the recording is spoken mathematics asked for as an equation"));
}

TEST_F(SelfTestRun, WithoutAKeyNothingIsDecodedOrDownloaded)
{
    QFile::remove(folder.filePath(".env"));
    const qint32 status = run();

    EXPECT_EQ(status, 1);
    // The exact list also shows that no recording line was printed: the run ends on the missing
    // key before it reports on the audio.
    EXPECT_EQ(report(),
              (QStringList {QStringLiteral("Parlo self test"),
                            QStringLiteral("FAIL: no API key in the keyring, TESSEL_API_KEY or "
                                           ".env, and no signed-in Parlo service to format")}));
    EXPECT_TRUE(hub.received().empty());
    EXPECT_TRUE(gemini.received().empty());
}

// The service the settings name has a model server (named in its configuration file) and the
// user has no key: the service would format, once signed in. That is what the line says.
TEST_F(SelfTestRun, AModelServerWithoutASignInSaysSignInIsMissing)
{
    QFile::remove(folder.filePath(".env"));
    FakeParloServer service;
    settings.serverURLOverride = service.baseURL().toString();
    saveSettings();
    // The "openai" in the health answer is what tells the run that this service has a model server
    // behind it; the run learns this without a token.
    service.enqueue(QStringLiteral("/v1/health"),
                    FakeHttpServer::json(200, Json {{"ok", true}, {"model", "openai"}}));
    const qint32 status = run();

    EXPECT_EQ(status, 1);
    EXPECT_EQ(report(),
              (QStringList {QStringLiteral("Parlo self test"),
                            QStringLiteral("FAIL: not signed in: the Parlo service formats with "
                                           "its model server only for a signed-in account. Sign "
                                           "in to Parlo, or give a Gemini key in the keyring, "
                                           "TESSEL_API_KEY or .env")}));
    // One health check is enough for the verdict. Nothing is sent for completion, and the model
    // isn't fetched for a run that can't format.
    EXPECT_EQ(service.received(QStringLiteral("/v1/health")).size(), 1u);
    EXPECT_TRUE(service.received(QStringLiteral("/v1/complete")).empty());
    EXPECT_TRUE(hub.received().empty());
    EXPECT_TRUE(gemini.received().empty());
}

// This computer's own service is not running (Parlo is not) while its configuration file names
// a model server: the line says that, not that there is no formatter.
TEST_F(SelfTestRun, AModelServerOfAServiceThatIsNotRunningIsNamed)
{
    // The settings name no server here, so the run takes the build's default service. The expected
    // sentence fits only a build where that is the one on this computer.
    ASSERT_TRUE(BuiltInService::isDefaultLocal()) << "this build's default service is hosted";
    QFile::remove(folder.filePath(".env"));
    const QString config = folder.filePath("parlo-service.conf");
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The leading comment line has to be skipped by the reader of the file. The address on the
    // next line is quoted back in the failure, along with the file's path.
    file.write("# a model server of my own\nopenai-url = http://127.0.0.1:8080/v1\n"
               "openai-model = qwen\n");
    file.close();
    options.serviceConfig = config;
    const qint32 status = run();

    EXPECT_EQ(status, 1);
    EXPECT_EQ(report(),
              (QStringList {QStringLiteral("Parlo self test"),
                            QStringLiteral("FAIL: the Parlo service on this computer is not "
                                           "running (Parlo starts it), so the model server named "
                                           "in %1 (http://127.0.0.1:8080/v1) can't format. Start "
                                           "Parlo, signed in, and run the self test again, or "
                                           "give a Gemini key in the keyring, TESSEL_API_KEY or "
                                           ".env")
                                .arg(config)}));
    EXPECT_TRUE(hub.received().empty());

    // Without the line the sentence about the key stands.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The same setting, now commented out, must count as absent. The path in the options is
    // unchanged, so the second run reads this new content.
    file.write("# openai-url = http://127.0.0.1:8080/v1\n");
    file.close();
    {
        // Lines pile up across runs of one fixture; without clearing them, index 1 below would
        // still be the first run's failure.
        const std::lock_guard lock(linesMutex);
        lines.clear();
    }
    EXPECT_EQ(run(), 1);
    // value(1) gives an empty string when the line is absent, so a short report fails the
    // comparison instead of indexing past the end.
    EXPECT_EQ(report().value(1),
              QStringLiteral("FAIL: no API key in the keyring, TESSEL_API_KEY or .env, and no "
                             "signed-in Parlo service to format"));
}

TEST_F(SelfTestRun, AMissingRecordingFailsFirst)
{
    // The key and the model are available, which leaves the recording as the sole cause. The
    // message speaks of the bundled file whichever path was set.
    options.recording = folder.filePath("nothing.wav");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(report(),
              (QStringList {QStringLiteral("Parlo self test"),
                            QStringLiteral("FAIL: bundled selftest.wav is missing")}));
}

TEST_F(SelfTestRun, AFormatterThatNeverAnswersEndsAtTheTimeOut)
{
    // Only the completion hangs; the host's other paths still answer, so the run gets past the
    // reachability check and ends on its overall limit.
    gemini.enqueue(generatePath, FakeHttpServer::hang());
    options.timeout = 5s;
    const qint32 status = run();
    const QStringList lines = report();

    EXPECT_EQ(status, 1);
    // How many lines appear within 5 s depends on the machine, so only the last one is compared,
    // and PASS must not be among them.
    ASSERT_GE(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.back(), QStringLiteral("FAIL: the self test did not finish within 5 s"));
    EXPECT_FALSE(lines.contains(QStringLiteral("PASS")));
}

TEST_F(SelfTestRun, SignedInWithoutAKeyTheServiceFormatsAndThePassCounts)
{
    // With the key gone, the signed-in service is the only formatter left, so a pass can't have
    // come from Gemini.
    QFile::remove(folder.filePath(".env"));
    FakeParloServer service;
    signInTo(service);
    service.enqueue(QStringLiteral("/v1/complete"),
                    FakeParloServer::completion(
                        QString::fromUtf8(JsonCoding::encode(Json {{"segments", formula}}))));
    const qint32 status = run();
    const QStringList lines = report();

    EXPECT_EQ(status, 0) << lines.join('\n').toStdString();
    ASSERT_EQ(lines.size(), 6) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[5], QStringLiteral("PASS"));
    // The health check first, then one completion with the user's token and model; the Gemini
    // API is never asked.
    EXPECT_EQ(service.received(QStringLiteral("/v1/health")).size(), 1u);
    const auto completions = service.received(QStringLiteral("/v1/complete"));
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_TRUE(completions[0].header("Authorization").startsWith("Bearer "));
    EXPECT_EQ(completions[0].json()["request"]["model"], geminiModel.toStdString());
    EXPECT_TRUE(gemini.received().empty());
}

// Through a service that formats with a model server, the formatted line names the model that
// answered (as the answer names it, else the service's model server), not the Gemini model of
// the settings.
TEST_F(SelfTestRun, TheFormattedLineNamesTheModelThatAnswered)
{
    QFile::remove(folder.filePath(".env"));
    const Json answer {{"segments", formula}};
    // `more` holds extra fields for the service's completion. `named` is a piece of a regular
    // expression, which is why the dot in "qwen2.5-7b" is escaped.
    struct Case
    {
        const char *name;
        Json more;
        QString named;
    };
    for (const Case &c :
         {Case {"named in the answer", Json {{"modelVersion", "qwen2.5-7b"}},
                QStringLiteral("qwen2\\.5-7b")},
          Case {"not named", Json::object(), QStringLiteral("the Parlo service's model server")}}) {
        SCOPED_TRACE(c.name);
        // Each round has its own service with its own address, so signInTo runs again to save that
        // address and a matching token.
        FakeParloServer service;
        signInTo(service);
        service.enqueue(QStringLiteral("/v1/health"),
                        FakeHttpServer::json(200, Json {{"ok", true}, {"model", "openai"}}));
        service.enqueue(
            QStringLiteral("/v1/complete"),
            FakeParloServer::completion(QString::fromUtf8(JsonCoding::encode(answer)), c.more));
        const qint32 status = run();
        const QStringList lines = report();

        EXPECT_EQ(status, 0) << lines.join('\n').toStdString();
        ASSERT_EQ(lines.size(), 6) << lines.join('\n').toStdString();
        expectMatches(lines[3],
                      QStringLiteral(R"(formatted \()") + c.named
                          + QStringLiteral(R"(, \d+\.\d\d s, ok\): .*)"));
        // The report is emptied for the next round. `this->` is needed because the local `lines`
        // hides the member.
        const std::lock_guard lock(linesMutex);
        this->lines.clear();
    }
}

TEST_F(SelfTestRun, AFormatterOutOfReachFailsOnItsOwnBoundBeforeAnyModelIsLoaded)
{
    // `failure` is compared with the start of the line, since what follows varies, such as the
    // service's port. `ending` stays empty where the rest of the line isn't checked.
    struct Case
    {
        const char *name;
        std::function<void(FakeParloServer &)> arrange;
        QString failure;
        QString ending = {};
    };
    // The .env key stays in place for every case, so the service cases also show that a signed-in
    // run whose service fails its check does not turn to Gemini for a completion. The Gemini case
    // comes first because the account and address saved by signInTo are not undone between rounds.
    const QList<Case> cases {
        {"the Gemini API's host never answers",
         [this](FakeParloServer &) { gemini.setFallback(FakeHttpServer::hang()); },
         QStringLiteral("FAIL: the Gemini API could not be reached: ")},
        {"the service's health check never answers",
         [this](FakeParloServer &service) {
             signInTo(service);
             service.fault(QStringLiteral("/v1/health"), FakeParloServer::Fault::held);
         },
         QStringLiteral("FAIL: the Parlo service at http://127.0.0.1:")},
        {"the service is failing",
         [this](FakeParloServer &service) {
             signInTo(service);
             service.fault(QStringLiteral("/v1/health"), FakeParloServer::Fault::html500);
         },
         QStringLiteral("FAIL: the Parlo service at http://127.0.0.1:")},
        {"the service says why it cannot format",
         [this](FakeParloServer &service) {
             signInTo(service);
             service.enqueue(QStringLiteral("/v1/health"),
                             FakeHttpServer::json(503,
                                                  Json {{"error", "no_model"},
                                                        {"message",
                                                         "This Parlo service has "
                                                         "no language model set "
                                                         "up, so it can't format."}}));
         },
         QStringLiteral("FAIL: the Parlo service at http://127.0.0.1:"),
         QStringLiteral("refused its health check: This Parlo service has no language model set "
                        "up, so it can't format.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeParloServer service;
        c.arrange(service);
        // Far beyond the check's own bound: the run must end on the check, not here.
        options.timeout = 60s;
        const qint32 status = run();
        const QStringList lines = report();

        EXPECT_EQ(status, 1);
        // Just the title and the failure: the formatter is checked before the recording is decoded
        // or a model is requested.
        ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[1].startsWith(c.failure)) << lines[1].toStdString();
        EXPECT_TRUE(lines[1].endsWith(c.ending)) << lines[1].toStdString();
        EXPECT_TRUE(hub.received().empty());
        EXPECT_TRUE(gemini.received(generatePath).empty());
        EXPECT_TRUE(service.received(QStringLiteral("/v1/complete")).empty());

        const std::lock_guard lock(linesMutex);
        this->lines.clear();
        // Undoes what a case may have arranged: the token from signInTo and the hanging Gemini
        // fallback. Without this, the next round would start with the token of a service that no
        // longer exists.
        options.sessionToken = nullptr;
        gemini.setFallback(FakeGeminiServer::error(500, QStringLiteral("no scripted answer")));
    }
}

TEST_F(SelfTestRun, ADamagedModelIsRemovedAndTheLineSaysTheNextStartFetchesItAgain)
{
    QByteArray garbage = tinyModelBytes();
    // Four bytes replace four, so the file keeps its length and downloads normally; the damage
    // shows only when the model is loaded.
    garbage.replace(0, 4, "nope");
    hub.addFile(QStringLiteral("ggml-tiny.en.bin"), garbage);
    const qint32 status = run();
    const QStringList lines = report();

    EXPECT_EQ(status, 1);
    // The failure takes the place of the transcript line, so the formatter is never reached with a
    // result.
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    expectMatches(lines[2],
                  QStringLiteral(R"(FAIL: The speech model file was damaged \(.+\) and has been )"
                                 R"(removed, so the next start of Parlo or of its self test )"
                                 R"(downloads it again\.)"));
    // Removal is what makes the promise in the message true: a file left in the folder would count
    // as downloaded and fail again at the next start.
    EXPECT_FALSE(
        WhisperTranscriber::isDownloaded(WhisperTranscriber::testModel, *options.modelBase));
}

TEST(SelfTestVerdict, PassesOnlyOnCheckedMathWithoutFallback)
{
    // A pass needs mathematics, at least one span, no fallback and zero invalid formulas; a
    // repaired answer is good enough. The last row has two spans with one rejected, so a single
    // bad formula among good ones fails the whole run.
    struct Case
    {
        const char *name;
        bool hasMath;
        QStringList spans;
        FormatResult::Status status;
        qsizetype invalid;
        bool passes;
    };
    const QStringList one {QStringLiteral("x^2")};
    for (const Case &c : {
             Case {"ok", true, one, FormatResult::Status::ok, 0, true},
             Case {"repaired", true, one, FormatResult::Status::repaired, 0, true},
             Case {"fell back", true, one, FormatResult::Status::fellBack, 0, false},
             Case {"no math", false, {}, FormatResult::Status::ok, 0, false},
             Case {"math without spans", true, {}, FormatResult::Status::ok, 0, false},
             Case {"one invalid", true, {one[0], one[0]}, FormatResult::Status::ok, 1, false},
         }) {
        FormatResult result;
        result.hasMath = c.hasMath;
        result.spans = c.spans;
        result.status = c.status;
        EXPECT_EQ(SelfTest::passes(result, c.invalid), c.passes) << c.name;
    }
}

TEST(SelfTestVerdict, EachFailureSaysItsOwnReason)
{
    // `problem` is the formatter's own explanation and `firstError` is KaTeX's; each appears only
    // in the reason it belongs to.
    struct Case
    {
        const char *name;
        bool hasMath;
        QStringList spans;
        FormatResult::Status status;
        std::optional<QString> problem;
        qsizetype invalid;
        std::optional<QString> firstError;
        QString reason;
    };
    const QStringList two {QStringLiteral("x^2"), QStringLiteral("\\frac{1}")};
    // The "fell back" row has no mathematics either, yet expects the fallback reason, so that one
    // takes precedence. In the last row the "2" is the number of spans and the "1" is the
    // `invalid` count passed in.
    for (const Case &c : {
             Case {"no math",
                   false,
                   {},
                   FormatResult::Status::ok,
                   {},
                   0,
                   {},
                   "the formatted answer holds no mathematics (status ok), though the recording "
                   "is spoken mathematics asked for as an equation"},
             Case {"fell back",
                   false,
                   {},
                   FormatResult::Status::fellBack,
                   QStringLiteral("The model's answer was not JSON."),
                   0,
                   {},
                   "the formatter gave up and fell back to plain text: The model's answer was "
                   "not JSON."},
             Case {"an invalid formula",
                   true,
                   two,
                   FormatResult::Status::repaired,
                   {},
                   1,
                   QStringLiteral("Expected group after '\\frac'"),
                   "KaTeX rejected 1 of 2 formula(s): Expected group after '\\frac'"},
         }) {
        FormatResult result;
        result.hasMath = c.hasMath;
        result.spans = c.spans;
        result.status = c.status;
        result.problem = c.problem;
        EXPECT_EQ(SelfTest::failureReason(result, c.invalid, c.firstError), c.reason) << c.name;
        EXPECT_FALSE(SelfTest::failureReason(result, c.invalid, c.firstError)
                         .contains(QStringLiteral("expected valid LaTeX")));
    }
}

} // namespace
