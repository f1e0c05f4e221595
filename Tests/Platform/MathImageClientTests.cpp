// Formula pictures from the real parlo-formulas: the same pictures as the renderer draws in its
// own process, whatever characters the text holds; a child that dies, answers out of bounds or
// not at all fails only the render it was drawing, and the next render gets a new child; a
// child's messages reach the log bounded; only a child of this version beside the program is
// spoken to.
#include "Platform/MathImageClient.h"
#include "Platform/MathImageRenderer.h"
#include "Platform/RendererLogging.h"
#include "Support/AsyncTesting.h"
#include "Support/HeavyFormula.h"
#include "Tessel.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using AsyncTesting::observe;
using AsyncTesting::runUntil;

namespace {

using Image = MathImageRenderer::Image;
using RenderError = MathImageRenderer::RenderError;

const QString program = QStringLiteral(PARLO_FORMULAS_EXECUTABLE);
// A cold child starts its web engine first; on a busy machine that takes a while.
constexpr int renderWaitMs = 120000;

bool processGone(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) != 0;
}

// The version line this program's child writes first.
QByteArray versionLine()
{
    return "printf '{\"parloFormulas\":\"" + Tessel::version().toUtf8() + "\"}\\n'\n";
}

// A stand-in for parlo-formulas: a shell script that names this version (or does `greeting`),
// reads the request and then does `body`.
class StandIn
{
public:
    explicit StandIn(const QByteArray &body, const QByteArray &greeting = versionLine())
    {
        QFile script(m_folder.filePath(QStringLiteral("parlo-formulas")));
        if (!script.open(QIODevice::WriteOnly)
            || script.write("#!/bin/sh\n" + greeting + "read request\n" + body + '\n') < 0)
            ADD_FAILURE() << "the stand-in was not written";
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                              | QFileDevice::ExeOwner);
    }
    QString folder() const { return m_folder.path(); }
    QString path() const { return m_folder.filePath(QStringLiteral("parlo-formulas")); }

private:
    QTemporaryDir m_folder;
};

} // namespace

TEST(MathImageClient, DrawsTheSamePicturesAsTheRendererInItsOwnProcess)
{
    MathImageClient client(program);
    MathImageRenderer renderer;
    MathImageRenderer::Look card;
    card.colour = QStringLiteral("#202020");
    card.padding = QStringLiteral("1px 1px");
    card.width = 300;
    const struct
    {
        const char *latex;
        bool display;
        double fontSize;
        double scale;
        MathImageRenderer::Look look;
    } cases[] = {
        {"x^2", false, 15, 2, {}},
        {"\\int_0^1 x^2 \\, dx = \\frac{1}{3}", true, 16.5, 2, card},
        {"a^2 + b^2 = c^2", false, 14.5, 1, card},
    };
    for (const auto &entry : cases) {
        const QString latex = QString::fromLatin1(entry.latex);
        const auto remote
            = observe(client.render(latex, entry.display, entry.fontSize, entry.scale, entry.look));
        const auto local = observe(
            renderer.render(latex, entry.display, entry.fontSize, entry.scale, entry.look));
        ASSERT_TRUE(runUntil([&] { return remote->ended && local->ended; }, renderWaitMs));
        ASSERT_TRUE(remote->succeeded()) << qPrintable(remote->failureText());
        ASSERT_TRUE(local->succeeded()) << qPrintable(local->failureText());
        const Image &drawn = *remote->value;
        EXPECT_EQ(drawn.size, local->value->size) << entry.latex;
        // Decoded off the main thread, as the renderer's own picture is.
        ASSERT_TRUE(drawn.picture);
        EXPECT_EQ(drawn.picture->size(), local->value->picture->size()) << entry.latex;
        EXPECT_EQ(drawn.picture->size(), (drawn.size * entry.scale).toSize()) << entry.latex;
        EXPECT_EQ(QImage::fromData(drawn.pointSizedPng, "PNG").size(), drawn.size.toSize());
    }
    EXPECT_EQ(client.failuresInARow(), 0);

    // A formula KaTeX refuses fails as it does in the renderer.
    const auto refused = observe(client.render(QStringLiteral("\\frac{"), false, 15, 2));
    ASSERT_TRUE(runUntil([&] { return refused->ended; }, renderWaitMs));
    EXPECT_TRUE(refused->failedWith<RenderError>()) << qPrintable(refused->failureText());
    EXPECT_NE(client.processId(), 0) << "a refused formula does not end the child";
}

TEST(MathImageClient, AChildKilledDuringARenderFailsOnlyThatRender)
{
    const auto clock = std::make_shared<VirtualClock>();
    MathImageClient client(program, clock);
    const auto killed = observe(client.render(HeavyFormula::matrix(), true, 15, 2));
    const auto waiting = observe(client.render(QStringLiteral("x^2"), false, 15, 2));
    ASSERT_TRUE(client.isAnswerPending());
    const qint64 pid = client.processId();
    ASSERT_NE(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);

    ASSERT_TRUE(runUntil([&] { return killed->ended; }, renderWaitMs));
    ASSERT_TRUE(killed->failedWith<RenderError>());
    try {
        std::rethrow_exception(killed->failure);
    } catch (const RenderError &lost) {
        EXPECT_EQ(lost.kind(), RenderError::Kind::rendererLost) << "the next child may draw it";
    }
    EXPECT_TRUE(killed->failureText().contains(QLatin1String("parlo-formulas stopped")))
        << qPrintable(killed->failureText());
    EXPECT_EQ(client.failuresInARow(), 1);

    // The render that waited for its turn starts a new child after the pause.
    EXPECT_FALSE(waiting->ended);
    clock->advance(MathImageClient::firstRestartPauseSeconds);
    ASSERT_TRUE(runUntil([&] { return waiting->ended; }, renderWaitMs));
    EXPECT_TRUE(waiting->succeeded()) << qPrintable(waiting->failureText());
    EXPECT_NE(client.processId(), pid);
    EXPECT_EQ(client.failuresInARow(), 0);
}

TEST(MathImageClient, ACancelledRenderEndsAtOnceAndTheNextOneIsDrawn)
{
    MathImageClient client(program);
    CancelSource cancel;
    const auto cancelled = observe(client.render(HeavyFormula::matrix(), true, 15, 2,
                                                 MathImageRenderer::Look {}, cancel.token()));
    ASSERT_TRUE(client.isAnswerPending());
    cancel.cancel();
    ASSERT_TRUE(runUntil([&] { return cancelled->ended; }));
    EXPECT_TRUE(cancelled->failedWith<Cancelled>());

    const auto next = observe(client.render(QStringLiteral("x^2"), false, 15, 2));
    ASSERT_TRUE(runUntil([&] { return next->ended; }, renderWaitMs));
    EXPECT_TRUE(next->succeeded()) << qPrintable(next->failureText());
    EXPECT_EQ(client.failuresInARow(), 0) << "the child stopped the render and lived on";
}

// Each stand-in is killed, its render fails with the reason, and the loop goes on.
TEST(MathImageClient, AChildThatAnswersOutOfBoundsOrNotAtAllIsKilled)
{
    const struct
    {
        const char *name;
        QByteArray body;
        const char *reason;
        bool silent = false; // waited for until the limit, on the clock
    } cases[] = {
        {"an oversized picture",
         "printf '{\"id\":1,\"width\":9,\"height\":9,\"png\":999999999999,\"pointSizedPng\":0}\\n'"
         "\nexec sleep 600",
         "larger than"},
        {"a malformed answer", "echo 'this is not an answer'\nexec sleep 600", "not a JSON object"},
        {"a line without end", "head -c 2000000 /dev/zero | tr '\\000' x\nexec sleep 600",
         "longer than"},
        {"an answer to another request",
         "printf '{\"id\":99,\"failure\":\"renderFailed\",\"reason\":\"\"}\\n'\nexec sleep 600",
         "a request it was not given"},
        {"no answer", "exec sleep 600", "did not answer within", true},
        {"an end without an answer", "exit 3", "ended with status 3"},
    };
    for (const auto &entry : cases) {
        const StandIn standIn(entry.body);
        const auto clock = std::make_shared<VirtualClock>();
        MathImageClient client(standIn.path(), clock);
        const auto outcome = observe(client.render(QStringLiteral("x^2"), false, 15, 2));
        const qint64 pid = client.processId();
        ASSERT_NE(pid, 0) << entry.name;
        if (entry.silent) {
            ASSERT_TRUE(runUntil([&] { return client.isChildReady(); }, 30000));
            clock->advance(MathImageClient::answerLimitSeconds);
        }
        ASSERT_TRUE(runUntil([&] { return outcome->ended; }, 30000)) << entry.name;
        EXPECT_TRUE(outcome->failedWith<RenderError>()) << entry.name;
        EXPECT_TRUE(outcome->failureText().contains(QLatin1String(entry.reason)))
            << entry.name << ": " << qPrintable(outcome->failureText());
        EXPECT_TRUE(runUntil([&] { return processGone(pid); }, 30000)) << entry.name;
        EXPECT_EQ(client.processId(), 0) << entry.name;
        EXPECT_FALSE(client.isBusy()) << entry.name;
    }
}

// Failures in a row wait longer and longer before the next child: a crash loop does not spin.
TEST(MathImageClient, ChildrenThatKeepFailingAreStartedAgainAfterAGrowingPause)
{
    const StandIn standIn("exit 1");
    const auto clock = std::make_shared<VirtualClock>();
    MathImageClient client(standIn.path(), clock);
    double pause = MathImageClient::firstRestartPauseSeconds;
    for (int failure = 1; failure <= 4; ++failure) {
        const auto outcome = observe(client.render(QStringLiteral("x^2"), false, 15, 2));
        if (failure > 1) {
            // Not started before the pause is over.
            clock->advance(pause / 2 - 0.01);
            VirtualClock::settle();
            EXPECT_FALSE(outcome->ended) << failure;
            EXPECT_EQ(client.processId(), 0) << failure;
            clock->advance(pause - pause / 2 + 0.01);
            pause *= 2;
        }
        ASSERT_TRUE(runUntil([&] { return outcome->ended; }, 30000)) << failure;
        EXPECT_TRUE(outcome->failedWith<RenderError>()) << failure;
        EXPECT_EQ(client.failuresInARow(), failure);
    }
}

// A child names its version once its web engine has started, which on a busy machine takes a
// minute or more: it is waited for past the answer's limit, up to the start's, and the render it
// was sent meanwhile has the answer's whole limit from then on. One that never names its version
// is stopped at the start's limit.
TEST(MathImageClient, AChildIsWaitedForWhileItStarts)
{
    // A stand-in that names its version when the test lets it, then does `body`.
    QTemporaryDir gate;
    const QByteArray go = gate.filePath(QStringLiteral("go")).toUtf8();
    const QByteArray lateGreeting = "i=0\nwhile [ ! -e '" + go
        + "' ] && [ $i -lt 12000 ]; do sleep 0.02; i=$((i+1)); done\n" + versionLine();
    const struct
    {
        const char *name;
        QByteArray body;
        bool greets;
        const char *reason;
    } cases[] = {
        {"drawn",
         "printf '{\"id\":1,\"failure\":\"renderFailed\",\"reason\":\"drawn\"}\\n'\n"
         "exec sleep 600",
         true, "drawn"},
        {"silent once started", "exec sleep 600", true, "did not answer within 60 s"},
        {"never started", "exec sleep 600", false, "did not start within 240 s"},
    };
    for (const auto &entry : cases) {
        QFile::remove(QString::fromUtf8(go));
        const bool killed = QByteArray(entry.reason) != "drawn";
        const StandIn standIn(entry.body, lateGreeting);
        const auto clock = std::make_shared<VirtualClock>();
        MathImageClient client(standIn.path(), clock);
        const auto outcome = observe(client.render(QStringLiteral("x^2"), false, 15, 2));
        const qint64 pid = client.processId();
        ASSERT_NE(pid, 0) << entry.name;
        // Past the answer's limit, not yet past the start's.
        clock->advance(MathImageClient::answerLimitSeconds);
        clock->advance(MathImageClient::startLimitSeconds - MathImageClient::answerLimitSeconds
                       - 1);
        VirtualClock::settle();
        EXPECT_FALSE(outcome->ended) << entry.name;
        EXPECT_EQ(client.processId(), pid) << entry.name;
        if (entry.greets) {
            QFile(QString::fromUtf8(go)).open(QIODevice::WriteOnly);
            ASSERT_TRUE(runUntil([&] { return client.isChildReady() || outcome->ended; }, 30000))
                << entry.name;
            // The answer's limit counts from the version named: a second short of it, the
            // render is still waited for.
            clock->advance(MathImageClient::answerLimitSeconds - 1);
            VirtualClock::settle();
            EXPECT_TRUE(outcome->ended || killed) << entry.name;
            EXPECT_FALSE(outcome->ended && killed) << entry.name;
        }
        clock->advance(1);
        ASSERT_TRUE(runUntil([&] { return outcome->ended; }, 30000)) << entry.name;
        EXPECT_TRUE(outcome->failureText().contains(QLatin1String(entry.reason)))
            << entry.name << ": " << qPrintable(outcome->failureText());
        EXPECT_EQ(client.failuresInARow(), killed ? 1 : 0) << entry.name;
        EXPECT_EQ(client.processId() == pid, !killed) << entry.name;
    }
}

// A program that is missing, not executable, of another version or of none is named as such,
// and never spoken to.
TEST(MathImageClient, AProgramThatIsNotThisVersionsChildIsNamedAsSuch)
{
    const StandIn notExecutable("exit 0");
    QFile::setPermissions(notExecutable.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const StandIn otherVersion("exec sleep 600", "printf '{\"parloFormulas\":\"0.0.1\"}\\n'\n");
    const StandIn noVersion(
        "printf '{\"id\":1,\"failure\":\"renderFailed\",\"reason\":\"x\"}\\n'\nexec sleep 600", {});
    const QTemporaryDir folder;
    const struct
    {
        const char *name;
        QString program;
        QString reason;
    } cases[] = {
        {"missing", folder.filePath(QStringLiteral("parlo-formulas")),
         QStringLiteral("parlo-formulas is not installed: there is no ")
             + folder.filePath(QStringLiteral("parlo-formulas"))},
        {"not executable", notExecutable.path(),
         notExecutable.path() + QStringLiteral(" is not an executable file")},
        {"a folder", folder.path(), folder.path() + QStringLiteral(" is not an executable file")},
        {"another version", otherVersion.path(),
         otherVersion.path() + QStringLiteral(" was not spoken to: it is of version 0.0.1, not ")
             + Tessel::version()},
        {"no version", noVersion.path(),
         noVersion.path() + QStringLiteral(" was not spoken to: its first line names no version")},
    };
    for (const auto &entry : cases) {
        MathImageClient client(entry.program, std::make_shared<VirtualClock>());
        const auto outcome = observe(client.render(QStringLiteral("x^2"), false, 15, 2));
        ASSERT_TRUE(runUntil([&] { return outcome->ended; }, 30000)) << entry.name;
        EXPECT_TRUE(outcome->failedWith<RenderError>()) << entry.name;
        EXPECT_TRUE(outcome->failureText().contains(entry.reason))
            << entry.name << ": " << qPrintable(outcome->failureText());
        EXPECT_EQ(client.processId(), 0) << entry.name;
    }
}

// Without a program given, only the one beside this executable is started: one of the same name
// on PATH is not.
TEST(MathImageClient, TheChildIsLookedForOnlyBesideTheProgram)
{
    const StandIn onPath("exit 0");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", onPath.folder().toUtf8() + ':' + path);
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    MathImageClient client({}, std::make_shared<VirtualClock>());
    const auto outcome = observe(client.render(QStringLiteral("x^2"), false, 15, 2));
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }, 30000));
    EXPECT_TRUE(outcome->failureText().contains(QStringLiteral("there is no ")
                                                + QCoreApplication::applicationDirPath()
                                                + QStringLiteral("/parlo-formulas")))
        << qPrintable(outcome->failureText());
}

// Whatever a dictation holds reaches the page as text: no percent sign, quote, backslash or
// closing tag in it changes the page's script. Each is drawn on a fresh page (the first of a
// child) and on the kept one, as a pasted formula and on a card, and matches the picture of
// the same text with harmless characters in their place.
TEST(MathImageClient, AnyTextReachesThePageAsData)
{
    MathImageRenderer::Look card;
    card.colour = QStringLiteral("#202020");
    card.padding = QStringLiteral("1px 1px");
    card.width = 300;
    MathImageRenderer::Look proseCard = card;
    proseCard.prose = true;
    const struct
    {
        const char *name;
        MathImageRenderer::Look look;
    } looks[] = {{"pasted", {}}, {"card", card}, {"prose card", proseCard}};
    // Each text, and one of the same width with nothing that could reach the script.
    const struct
    {
        QString text;
        QString plain;
    } texts[] = {
        {QStringLiteral("p = 5\\%2"), QStringLiteral("p = 5\\%9")},
        {QStringLiteral("\\%1 + \\%3 + \\%4 + \\%5 + \\%6 + \\%7 + \\%8"),
         QStringLiteral("\\%9 + \\%9 + \\%9 + \\%9 + \\%9 + \\%9 + \\%9")},
        {QStringLiteral("grew 7%3 times"), QStringLiteral("grew 7%9 times")},
        {QStringLiteral("x%1%2"), QStringLiteral("x%9%9")},
        {QStringLiteral("\\text{it's \"1\"}"), QStringLiteral("\\text{it's \"1\"}")},
        {QStringLiteral("\\text{</script><script>x} \\backslash"),
         QStringLiteral("\\text{</script><script>x} \\backslash")},
        {QStringLiteral("\\text{a` + \\${b} + '); x('}"),
         QStringLiteral("\\text{a` + \\${b} + '); x('}")},
    };
    for (const auto &look : looks) {
        for (const bool display : {false, true}) {
            // A fresh child draws the first text on its first page, the others on the kept one.
            MathImageClient client(program);
            std::vector<std::shared_ptr<AsyncTesting::Outcome<Image>>> drawn;
            for (const auto &text : texts) {
                drawn.push_back(observe(client.render(text.text, display, 15, 2, look.look)));
                drawn.push_back(observe(client.render(text.plain, display, 15, 2, look.look)));
            }
            ASSERT_TRUE(runUntil([&] { return drawn.back()->ended; }, renderWaitMs)) << look.name;
            for (size_t at = 0; at < drawn.size(); at += 2) {
                const QString name = QString::fromLatin1(look.name)
                    + (display ? QStringLiteral(" display: ") : QStringLiteral(": "))
                    + texts[at / 2].text;
                ASSERT_TRUE(drawn[at]->succeeded())
                    << qPrintable(name) << ": " << qPrintable(drawn[at]->failureText());
                ASSERT_TRUE(drawn[at + 1]->succeeded())
                    << qPrintable(name) << ": " << qPrintable(drawn[at + 1]->failureText());
                EXPECT_EQ(drawn[at]->value->size, drawn[at + 1]->value->size) << qPrintable(name);
            }
        }
    }
}

namespace {

// parlo-formulas spoken to directly over its standard input and output, with its messages kept.
class FormulaChild
{
public:
    explicit FormulaChild(const QStringList &arguments = {}, bool debugging = false)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (debugging)
            environment.insert(QStringLiteral("TESSEL_RENDER_DEBUG"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_messages += m_process.readAllStandardError(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_reader.add(m_process.readAllStandardOutput());
            while (std::optional<FormulaPictureWire::Answer> answer = m_reader.next())
                m_answers.push_back(std::move(*answer));
        });
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(30000))
            ADD_FAILURE() << "parlo-formulas did not start";
    }
    ~FormulaChild()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
    }

    void send(const QByteArray &line) { m_process.write(line); }
    void request(quint64 id, const QString &latex, bool display = false)
    {
        FormulaPictureWire::Request request;
        request.id = id;
        request.latex = latex;
        request.displayMode = display;
        send(FormulaPictureWire::requestLine(request));
    }
    // The answer to `id`, once it has come.
    const FormulaPictureWire::Answer *answer(quint64 id) const
    {
        for (const FormulaPictureWire::Answer &answer : m_answers)
            if (answer.id == id)
                return &answer;
        return nullptr;
    }
    const FormulaPictureWire::Answer *awaitAnswer(quint64 id) const
    {
        runUntil([&] { return answer(id) || !running(); }, renderWaitMs);
        return answer(id);
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    const QByteArray &messages() const { return m_messages; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    FormulaPictureWire::AnswerReader m_reader {Tessel::version()};
    std::vector<FormulaPictureWire::Answer> m_answers;
    QByteArray m_messages;
};

// A formula whose layout ends the page's process: braces nested deeper than the page can lay out.
QString pageStoppingFormula(int depth)
{
    QString latex = QStringLiteral("x");
    for (int level = 0; level < depth; ++level)
        latex = QStringLiteral("\\underbrace{") + latex + QStringLiteral("}_{%1}").arg(level);
    return latex;
}

} // namespace

// A page that dies ends its render at once with that reason, on a kept page as on a fresh one,
// and the next request is drawn by the same child.
TEST(MathImageClient, APageThatStopsEndsItsRenderAtOnce)
{
    for (const bool kept : {true, false}) {
        const auto clock = std::make_shared<VirtualClock>(); // the client's own limit never ends it
        MathImageClient client(program, clock);
        if (kept) {
            const auto warm = observe(client.render(QStringLiteral("x^2+1"), false, 15, 2));
            ASSERT_TRUE(runUntil([&] { return warm->ended; }, renderWaitMs));
            ASSERT_TRUE(warm->succeeded()) << qPrintable(warm->failureText());
        }
        const qint64 pid = client.processId();
        const auto stopped = observe(client.render(pageStoppingFormula(150), false, 15, 2));
        const auto next = observe(client.render(QStringLiteral("y^2"), false, 15, 2));
        ASSERT_TRUE(runUntil([&] { return next->ended; }, renderWaitMs)) << kept;
        EXPECT_TRUE(stopped->failedWith<RenderError>()) << kept;
        EXPECT_TRUE(stopped->failureText().contains(QLatin1String("the page stopped")))
            << kept << ": " << qPrintable(stopped->failureText());
        EXPECT_TRUE(next->succeeded()) << kept << ": " << qPrintable(next->failureText());
        if (kept) {
            EXPECT_EQ(client.processId(), pid);
        }
        EXPECT_EQ(client.failuresInARow(), 0) << "the child lived on";
    }
}

// A cancel while the page prints (the child says so when debugging) stops the render; the page
// outlives its print, and the child lives on to draw the next one.
TEST(MathImageClient, ACancelWhileThePagePrintsLeavesTheChildDrawing)
{
    // Time enough for the largest matrix on a loaded machine: only the cancel ends it.
    FormulaChild child({QStringLiteral("--render-limit"), QStringLiteral("600")}, true);
    quint64 id = 0;
    for (const int rows : {20, 30, 34}) {
        const qsizetype printedBefore = child.messages().count("formula page printing");
        child.request(++id, HeavyFormula::matrix(rows), true);
        ASSERT_TRUE(runUntil(
            [&] {
                return child.messages().count("formula page printing") > printedBefore
                    || child.answer(id) || !child.running();
            },
            5 * renderWaitMs))
            << rows;
        ASSERT_FALSE(child.answer(id)) << rows << " rows: answered before it printed";
        child.send(FormulaPictureWire::cancelLine(id));
        const FormulaPictureWire::Answer *cancelled = child.awaitAnswer(id);
        ASSERT_TRUE(cancelled) << rows << " rows: " << child.messages().right(2000).constData();
        child.request(++id, QStringLiteral("x^2"));
        const FormulaPictureWire::Answer *next = child.awaitAnswer(id);
        ASSERT_TRUE(next) << rows << " rows: " << child.messages().right(2000).constData();
        EXPECT_FALSE(next->failure) << qPrintable(next->reason);
        EXPECT_TRUE(child.running()) << rows;
    }
}

// The child ends a render that takes longer than its limit with that reason, and serves the
// requests after it.
TEST(MathImageClient, TheChildEndsARenderLongerThanItsLimit)
{
    FormulaChild child({QStringLiteral("--render-limit"), QStringLiteral("0.001")});
    child.request(1, HeavyFormula::matrix(), true);
    child.request(2, QStringLiteral("x^2"));
    for (const quint64 id : {1u, 2u}) {
        const FormulaPictureWire::Answer *answer = child.awaitAnswer(id);
        ASSERT_TRUE(answer) << id;
        EXPECT_EQ(answer->failure, FormulaPictureWire::Failure::renderFailed) << id;
        EXPECT_TRUE(answer->reason.contains(QLatin1String("took longer than 0.001 s")))
            << qPrintable(answer->reason);
    }
    EXPECT_TRUE(child.running());
}

// The child makes its page ready before it names its version; a request cancelled meanwhile is
// answered as cancelled, and the next one is drawn on that same page, in the same web process.
TEST(MathImageClient, TheChildsFirstStartOutlivesARequestCancelledMeanwhile)
{
    FormulaChild child({}, true);
    child.request(1, QStringLiteral("x^2"));
    child.send(FormulaPictureWire::cancelLine(1));
    const FormulaPictureWire::Answer *cancelled = child.awaitAnswer(1);
    ASSERT_TRUE(cancelled) << child.messages().right(2000).constData();
    EXPECT_EQ(cancelled->failure, FormulaPictureWire::Failure::cancelled);
    EXPECT_EQ(child.messages().count("formula page ready"), 1);

    child.request(2, QStringLiteral("y^2"));
    const FormulaPictureWire::Answer *drawn = child.awaitAnswer(2);
    ASSERT_TRUE(drawn) << child.messages().right(2000).constData();
    EXPECT_FALSE(drawn->failure) << qPrintable(drawn->reason);
    EXPECT_EQ(child.messages().count("formula page made"), 1);
}

// A formula longer than the cap is refused by the client before it is sent, and by the child
// when it comes over the wire; the longest allowed is drawn.
TEST(MathImageClient, AFormulaLongerThanTheCapIsRefused)
{
    const QString tooLong(MathImageRenderer::maxLatexLength + 1, u'x');
    MathImageClient client(program, std::make_shared<VirtualClock>());
    const auto refused = observe(client.render(tooLong, false, 15, 2));
    ASSERT_TRUE(runUntil([&] { return refused->ended; }));
    EXPECT_TRUE(refused->failureText().contains(
        QStringLiteral("longer than the %1 characters").arg(MathImageRenderer::maxLatexLength)))
        << qPrintable(refused->failureText());
    EXPECT_EQ(client.processId(), 0);

    // Time enough for the matrix on a loaded machine.
    FormulaChild child({QStringLiteral("--render-limit"), QStringLiteral("600")});
    child.request(1, tooLong);
    const FormulaPictureWire::Answer *answer = child.awaitAnswer(1);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->failure, FormulaPictureWire::Failure::renderFailed);
    EXPECT_TRUE(answer->reason.contains(
        QStringLiteral("longer than the %1 characters").arg(MathImageRenderer::maxLatexLength)))
        << qPrintable(answer->reason);

    // The heaviest kind of formula as long as allowed.
    int rows = 1;
    while (HeavyFormula::matrix(rows + 1).size() <= MathImageRenderer::maxLatexLength)
        ++rows;
    child.request(2, HeavyFormula::matrix(rows), true);
    const FormulaPictureWire::Answer *drawn = child.awaitAnswer(2);
    ASSERT_TRUE(drawn);
    EXPECT_FALSE(drawn->failure) << qPrintable(drawn->reason);
    EXPECT_TRUE(child.running());
}

namespace {

// The lines logged by the client of the child's messages.
struct LogCapture
{
    LogCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) {
                if (message.startsWith(QLatin1String("parlo-formulas")))
                    lines().push_back(message);
            });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static std::vector<QString> &lines()
    {
        static std::vector<QString> kept;
        return kept;
    }
    static qsizetype count(const QString &text)
    {
        return std::count_if(lines().begin(), lines().end(),
                             [&](const QString &line) { return line.contains(text); });
    }

private:
    QtMessageHandler m_previous;
};

} // namespace

// A child that writes without end reaches the log at most so many lines a second and so many
// in all, with lines that say how many were left out.
TEST(MathImageClient, AFloodOfChildMessagesReachesTheLogBounded)
{
    using Budget = RendererLogging::MessageBudget;
    const LogCapture log;
    const StandIn flood("exec yes 'flood line' >&2");
    const auto clock = std::make_shared<VirtualClock>();
    MathImageClient client(flood.path(), clock);
    const auto outcome = observe(client.render(QStringLiteral("x^2"), false, 15, 2));
    const QString flooded = QStringLiteral("parlo-formulas: flood line");
    const QString leftOut = QStringLiteral("message lines were left out");

    // A second's worth, then only counted until the next second.
    ASSERT_TRUE(runUntil([&] { return log.count(flooded) == Budget::defaultPerSecond; }, 30000));
    const qint64 pid = client.processId();
    for (int second = 1; log.count(flooded) < Budget::defaultTotal; ++second) {
        ASSERT_LT(second, 2 * Budget::defaultTotal / Budget::defaultPerSecond);
        clock->advance(1);
        const qsizetype expected = std::min<qsizetype>(
            qsizetype(second + 1) * Budget::defaultPerSecond, Budget::defaultTotal);
        ASSERT_TRUE(runUntil([&] { return log.count(flooded) == expected; }, 30000)) << second;
        EXPECT_EQ(log.count(leftOut), second) << "one line for the lines of each second";
    }
    // The total reached: nothing more from this child until it ends, then how many were left.
    const qsizetype notes = log.count(leftOut);
    ASSERT_TRUE(client.isChildReady());
    clock->advance(5);
    QCoreApplication::processEvents();
    clock->advance(MathImageClient::answerLimitSeconds);
    ASSERT_TRUE(runUntil([&] { return outcome->ended && processGone(pid); }, 30000));
    EXPECT_EQ(log.count(flooded), Budget::defaultTotal);
    ASSERT_EQ(log.count(leftOut), notes + 1);
    EXPECT_LE(log.lines().size(), size_t(Budget::defaultTotal + notes + 3));
}
