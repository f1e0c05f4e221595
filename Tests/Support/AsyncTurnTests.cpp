/*
 * Checks that an AsyncTurn lets one coroutine in at a time, goes on to a waiter when it ends, and
 * is not taken by a cancelled one. Holders are coroutines that log an entry on getting the turn
 * and another on leaving, so the order of the log shows who was inside. They run at once up to
 * their first suspension, in take or on their release promise; the tests then release or cancel
 * them and spin the event loop until they end.
 */
#include "Support/AsyncTesting.h"
#include "Support/AsyncTurn.h"

#include <QPromise>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

using namespace AsyncTesting;

namespace {

// A holder that takes the turn, notes it, keeps it until released and gives it up.
struct Holder
{
    QString name;
    CancelSource cancel;
    QPromise<void> release;
    std::shared_ptr<Outcome<void>> outcome;

    // The promise is started but left unfinished, so its future keeps the holder inside until
    // release.finish().
    explicit Holder(QString n) : name(std::move(n)) { release.start(); }
};

// A cancelled take throws before the first log entry, so a holder that never got the turn neither
// logs nor calls end().
QCoro::Task<> hold(AsyncTurn &turn, Holder &holder, QStringList &log)
{
    FrameProbe probe;
    co_await turn.take(holder.cancel.token());
    log.append(holder.name + QStringLiteral(" in"));
    co_await Async::wait(holder.release.future());
    log.append(holder.name + QStringLiteral(" out"));
    turn.end();
}

class AsyncTurnTest : public ::testing::Test
{
protected:
    // The coroutine frame keeps references to the turn, the holder and the log, so a holder must
    // live until its outcome has ended.
    void start(Holder &holder) { holder.outcome = observe(hold(turn, holder, log)); }
    // Releases `holder` and runs until it has ended.
    void finish(Holder &holder)
    {
        holder.release.finish();
        ASSERT_TRUE(runUntil([&] { return holder.outcome->ended; })) << holder.name.toStdString();
    }
    // The one holder inside now, or empty: the log's last entry when it is an entry.
    QString inside() const
    {
        if (log.isEmpty() || !log.last().endsWith(QStringLiteral(" in")))
            return {};
        // Cuts the three characters of " in", so "a in" gives "a".
        return log.last().chopped(3);
    }

    void TearDown() override
    {
        EXPECT_EQ(FrameProbe::live(), 0) << "a coroutine frame outlived its test";
    }

    AsyncTurn turn;
    QStringList log;
};

TEST_F(AsyncTurnTest, AFreeTurnIsTakenAtOnceAndEndingFreesIt)
{
    auto taken = observe(turn.take({}));
    EXPECT_TRUE(taken->succeeded()) << "a free turn is taken without waiting";
    EXPECT_TRUE(turn.taken());
    EXPECT_FALSE(turn.anyWaiting());
    turn.end();
    EXPECT_FALSE(turn.taken());
    EXPECT_TRUE(observe(turn.take({}))->succeeded());
}

TEST_F(AsyncTurnTest, HoldersTakeItOneAtATimeAndEveryWaiterGetsIt)
{
    Holder a(QStringLiteral("a")), b(QStringLiteral("b")), c(QStringLiteral("c"));
    for (Holder *holder : {&a, &b, &c})
        start(*holder);
    // a takes the free turn inside start(), while b and c suspend in take and log nothing yet.
    EXPECT_EQ(log, QStringList {QStringLiteral("a in")});
    EXPECT_TRUE(turn.anyWaiting());

    // Whoever is inside is released; the next one comes in only after it left.
    const auto allEnded = [&] { return a.outcome->ended && b.outcome->ended && c.outcome->ended; };
    while (!allEnded()) {
        const QString now = inside();
        ASSERT_FALSE(now.isEmpty())
            << "nobody took the freed turn: " << log.join(u',').toStdString();
        finish(now == a.name ? a : now == b.name ? b : c);
        // finish() waits for the released holder only; the next one may need further rounds of the
        // event loop to come in.
        ASSERT_TRUE(runUntil([&] { return allEnded() || !inside().isEmpty(); }));
    }
    for (const Holder *holder : {&a, &b, &c})
        EXPECT_TRUE(holder->outcome->succeeded()) << holder->name.toStdString();
    // Three holders log two entries each. The pairs at 0-1, 2-3 and 4-5 must name the same holder,
    // which fails if two were inside together; the order of the holders is left open.
    ASSERT_EQ(log.size(), 6);
    for (qsizetype i = 0; i < log.size(); i += 2)
        EXPECT_EQ(log[i + 1], log[i].chopped(3) + QStringLiteral(" out"))
            << log.join(u',').toStdString();
    EXPECT_FALSE(turn.taken());
    EXPECT_FALSE(turn.anyWaiting());
}

TEST_F(AsyncTurnTest, ACancelledWaiterLeavesWithoutTheTurn)
{
    Holder a(QStringLiteral("a")), b(QStringLiteral("b"));
    start(a);
    start(b);
    ASSERT_TRUE(turn.anyWaiting());

    b.cancel.cancel();
    ASSERT_TRUE(runUntil([&] { return b.outcome->ended; }));
    EXPECT_TRUE(b.outcome->failedWith<Cancelled>());
    EXPECT_EQ(inside(), a.name) << "the holder keeps the turn";

    finish(a);
    EXPECT_FALSE(turn.taken()) << "the cancelled waiter never takes it";
    EXPECT_FALSE(log.contains(QStringLiteral("b in")));
    EXPECT_TRUE(observe(turn.take({}))->succeeded());
}

TEST_F(AsyncTurnTest, AWaiterCancelledAfterItWasWokenTakesNothing)
{
    ASSERT_TRUE(observe(turn.take({}))->succeeded());
    Holder b(QStringLiteral("b"));
    start(b);
    // The turn ends and wakes b, but b is cancelled before it runs again: the turn stays free.
    turn.end();
    // No event loop runs between end() and this call, so b has not resumed yet.
    b.cancel.cancel();
    ASSERT_TRUE(runUntil([&] { return b.outcome->ended; }));
    EXPECT_TRUE(b.outcome->failedWith<Cancelled>());
    EXPECT_FALSE(turn.taken());
    EXPECT_TRUE(observe(turn.take({}))->succeeded());
}

TEST_F(AsyncTurnTest, ACancelledTokenTakesNoFreeTurn)
{
    CancelSource cancelled;
    cancelled.cancel();
    auto outcome = observe(turn.take(cancelled.token()));
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
    EXPECT_FALSE(turn.taken());
}

} // namespace
