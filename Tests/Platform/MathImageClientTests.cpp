// Formula pictures from the real parlo-formulas: the same pictures as the renderer draws in its
// own process; a child that dies, answers out of bounds or not at all fails only the render it
// was drawing, and the next render gets a new child.
#include "Platform/MathImageClient.h"
#include "Platform/MathImageRenderer.h"
#include "Support/AsyncTesting.h"
#include "Support/HeavyFormula.h"

#include <QFile>
#include <QImage>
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

// A stand-in for parlo-formulas: a shell script that reads the request and then does `body`.
class StandIn
{
public:
    explicit StandIn(const QByteArray &body)
    {
        QFile script(m_folder.filePath(QStringLiteral("parlo-formulas")));
        if (!script.open(QIODevice::WriteOnly)
            || script.write("#!/bin/sh\nread request\n" + body + '\n') < 0)
            ADD_FAILURE() << "the stand-in was not written";
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                              | QFileDevice::ExeOwner);
    }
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
        if (entry.silent)
            clock->advance(MathImageClient::answerLimitSeconds);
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

TEST(MathImageClient, AMissingProgramFailsWithAClearError)
{
    MathImageClient client(QStringLiteral("/nonexistent/parlo-formulas"));
    const auto outcome = observe(client.render(QStringLiteral("x^2"), false, 15, 2));
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }, 30000));
    EXPECT_TRUE(outcome->failedWith<RenderError>());
    EXPECT_TRUE(outcome->failureText().contains(QLatin1String("parlo-formulas could not start")))
        << qPrintable(outcome->failureText());
}
