// Formula pictures from the real parlo-formulas: the same pictures as the renderer draws in its
// own process, whatever characters the text holds; a child that dies, answers out of bounds or
// not at all fails only the render it was drawing, and the next render gets a new child; only a
// child of this version beside the program is spoken to.
#include "FormulaStandIn.h"

#include "Platform/MathImageClient.h"
#include "Platform/MathImageRenderer.h"
#include "Support/AsyncTesting.h"
#include "Support/HeavyFormula.h"
#include "Tessel.h"

#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using AsyncTesting::observe;
using AsyncTesting::runUntil;
using namespace FormulaTesting;

namespace {

using Image = MathImageRenderer::Image;
using RenderError = MathImageRenderer::RenderError;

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
