/*
 * Checks how coroutines wait for sleeps, futures, pool work and network replies: when they resume,
 * on which thread, and how cancellation ends the wait. Most sleep tests use a VirtualClock that
 * moves only when advanced, so wake times can be compared exactly; tests with real threads,
 * sockets or the real clock spin the event loop with runUntil. Tasks are started through observe,
 * which records their value or exception for the checks. FrameProbe objects in the test coroutines
 * let TearDown notice a frame that was never destroyed.
 */
#include "Support/AsyncTesting.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <stdexcept>

using namespace AsyncTesting;

namespace {

class AsyncWait : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Lets tasks woken at the end of a test finish before their frames are counted.
        VirtualClock::settle();
        EXPECT_EQ(FrameProbe::live(), 0) << "a coroutine frame outlived its test";
    }
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
};

// Gives the clock's time on waking, so a test can compare the moment of resumption. The token and
// the clock are taken by value because the frame outlives the call that made it.
QCoro::Task<double> sleepThenTell(double seconds, CancelToken token,
                                  std::shared_ptr<VirtualClock> clock)
{
    FrameProbe probe;
    co_await Async::sleep(seconds, token, clock);
    co_return clock->now();
}

TEST_F(AsyncWait, SleepEndsAtItsDueTimeNotBefore)
{
    auto outcome = observe(sleepThenTell(2.5, {}, clock));
    // One millisecond short of the due time; the next advance brings the clock to 2.5.
    clock->advance(2.499);
    EXPECT_FALSE(outcome->ended);
    clock->advance(0.001);
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_DOUBLE_EQ(*outcome->value, 2.5);
    EXPECT_EQ(clock->pendingTimers(), 0);
}

TEST_F(AsyncWait, ChainedSleepsWakeAtTheirExactTimesWithinOneAdvance)
{
    std::vector<double> wakes;
    // The lambda captures nothing and gets its state as parameters: the closure is a temporary
    // that is gone after this statement, while the coroutine frame lives on and would be left with
    // dangling captures.
    auto outcome = observe(
        [](std::vector<double> &wakes, std::shared_ptr<VirtualClock> clock) -> QCoro::Task<> {
            FrameProbe probe;
            for (double step : {1.0, 0.5, 2.0}) {
                co_await Async::sleep(step, {}, clock);
                wakes.push_back(clock->now());
            }
        }(wakes, clock));
    // Each sleep counts from the moment the one before it woke: 0 + 1.0 = 1.0, then 1.0 + 0.5 =
    // 1.5, then 1.5 + 2.0 = 3.5. A sleeper woken only at the end of the advance would note 10
    // instead.
    clock->advance(10);
    EXPECT_TRUE(outcome->succeeded());
    EXPECT_EQ(wakes, (std::vector<double> {1.0, 1.5, 3.5}));
    EXPECT_DOUBLE_EQ(clock->now(), 10);
}

TEST_F(AsyncWait, WaitsThatAreNotPositiveDoNotSuspend)
{
    // The outcome is checked without advancing the clock or running events, so the task must have
    // ended inside the call. NaN belongs here because it compares false with everything, including
    // "greater than 0".
    for (double seconds : {0.0, -1.0, std::nan("")}) {
        auto outcome = observe(sleepThenTell(seconds, {}, clock));
        EXPECT_TRUE(outcome->succeeded()) << seconds;
    }
    EXPECT_EQ(clock->pendingTimers(), 0);
}

TEST_F(AsyncWait, CancelledTokenFailsBeforeWaiting)
{
    CancelSource source;
    source.cancel();
    // A sleep of 0 would succeed without suspending, so the failure shows that the token is looked
    // at first.
    auto outcome = observe(sleepThenTell(0, source.token(), clock));
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
    EXPECT_EQ(clock->pendingTimers(), 0);
}

TEST_F(AsyncWait, CancellingParentEndsSleepingChildWithoutTimeMoving)
{
    CancelSource parent;
    CancelSource child(parent.token());
    // An endless sleep has no due time to reach, so only the cancellation can end it.
    auto outcome
        = observe(sleepThenTell(std::numeric_limits<double>::infinity(), child.token(), clock));
    VirtualClock::settle();
    EXPECT_FALSE(outcome->ended);

    parent.cancel();
    // The sleeper resumes from the event loop, never inside cancel().
    EXPECT_FALSE(outcome->ended);
    VirtualClock::settle();
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
    EXPECT_EQ(clock->pendingTimers(), 0);
    EXPECT_DOUBLE_EQ(clock->now(), 0);
}

TEST_F(AsyncWait, CancellationFromAnotherThreadResumesOnTheWaitingThread)
{
    CancelSource source;
    QThread *resumedOn = nullptr;
    auto outcome = observe([](QThread *&resumedOn, CancelToken token,
                              std::shared_ptr<VirtualClock> clock) -> QCoro::Task<> {
        FrameProbe probe;
        try {
            co_await Async::sleep(60, token, clock);
        } catch (const Cancelled &) {
            // The cancelled sleep resumes by throwing, so the thread is noted in the handler;
            // throwing on lets the outcome still record Cancelled.
            resumedOn = QThread::currentThread();
            throw;
        }
    }(resumedOn, source.token(), clock));
    // The other thread has ended before the event loop spins here, so the wake-up has to reach
    // this thread through its event loop.
    std::thread([&] { source.cancel(); }).join();
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
    EXPECT_EQ(resumedOn, QThread::currentThread());
}

TEST_F(AsyncWait, RealClockSleepEndsAfterItsTime)
{
    const auto real = Clock::real();
    const double start = real->now();
    auto outcome = observe(Async::sleep(0.05, {}, real));
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    EXPECT_TRUE(outcome->succeeded());
    EXPECT_GE(real->now() - start, 0.05);
}

TEST_F(AsyncWait, RealClockWaitTooLongForTheClockLastsUntilCancelled)
{
    CancelSource source;
    // 1.8e10 seconds are 1.8e19 nanoseconds, more than a signed 64-bit count can hold (about
    // 9.2e18).
    auto outcome = observe(Async::sleep(1.8e10, source.token(), Clock::real()));
    // The condition never holds, so this just runs events for 20 ms, in which an overflowed due
    // time would show as an early end.
    runUntil([] { return false; }, 20);
    EXPECT_FALSE(outcome->ended);
    source.cancel();
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
}

TEST_F(AsyncWait, VirtualClockDateMovesWithTime)
{
    const QDateTime start = clock->date();
    clock->advance(90.5);
    EXPECT_EQ(start.msecsTo(clock->date()), 90500);
}

TEST_F(AsyncWait, PendingFutureIsCancelledThroughParentToken)
{
    QPromise<int> promise;
    promise.start();
    QFuture<int> future = promise.future();
    CancelSource parent;
    CancelSource child(parent.token());
    auto outcome = observe(Async::wait(future, child.token()));
    VirtualClock::settle();
    EXPECT_FALSE(outcome->ended);

    // Cancelling the parent must reach both sides: the waiting task fails, and the future itself
    // is marked cancelled for whoever produces its result.
    parent.cancel();
    VirtualClock::settle();
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
    EXPECT_TRUE(future.isCanceled());
    promise.finish();
}

TEST_F(AsyncWait, FinishedFutureGivesItsValue)
{
    QPromise<QString> promise;
    promise.start();
    // The wait begins while the promise has no result yet, so the task suspends and is resumed by
    // finish().
    auto outcome = observe(Async::wait(promise.future()));
    promise.addResult(QStringLiteral("ready"));
    promise.finish();
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    EXPECT_EQ(outcome->value, QStringLiteral("ready"));
}

TEST_F(AsyncWait, PoolWorkGivesResultAndResumesOnTheMainThread)
{
    QThreadPool &pool = Async::pool(QStringLiteral("test-pool"), 2);
    QThread *workedOn = nullptr;
    QThread *resumedOn = nullptr;
    auto outcome = observe(
        [](QThreadPool &pool, QThread *&workedOn, QThread *&resumedOn) -> QCoro::Task<int> {
            FrameProbe probe;
            const int value = co_await Async::run(pool, [&workedOn] {
                workedOn = QThread::currentThread();
                return 42;
            });
            resumedOn = QThread::currentThread();
            co_return value;
        }(pool, workedOn, resumedOn));
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    EXPECT_EQ(outcome->value, 42);
    EXPECT_NE(workedOn, QThread::currentThread());
    EXPECT_EQ(resumedOn, QThread::currentThread());
    // Asking by name again, without a thread count, gives the same pool object.
    EXPECT_EQ(&Async::pool(QStringLiteral("test-pool")), &pool);
}

// Counts the objects made and ended; an object ended twice is counted apart.
struct CountedCapture
{
    static inline std::atomic<int> made {0}, ended {0}, endedTwice {0};
    static constexpr int aliveMark = 0x5a5a;

    // Every way of making an object counts, moves included, since a moved-from object is destroyed
    // too. Once all are gone, made and ended must be equal.
    CountedCapture() { ++made; }
    CountedCapture(const CountedCapture &) { ++made; }
    CountedCapture(CountedCapture &&) noexcept { ++made; }
    ~CountedCapture()
    {
        // The destructor leaves 0 behind, so a second run on the same object no longer finds the
        // mark. The field is volatile to keep the compiler from dropping that last store as dead.
        if (mark != aliveMark)
            ++endedTwice;
        mark = 0;
        ++ended;
    }
    int value() const { return 7; }

    volatile int mark = aliveMark;
};

// An owning closure that stands as a temporary in a co_await is destroyed twice by GCC 12, so
// run refuses it; named ones and temporaries that own nothing are taken.
template<typename F>
concept RunAccepts = requires(QThreadPool &pool, F &&work)
{
    Async::run(pool, std::forward<F>(work));
};
using OwningWork = decltype([counted = CountedCapture()] { return counted.value(); });
using BorrowingWork = decltype([value = static_cast<int *>(nullptr)] { return value != nullptr; });
// A plain type stands for a temporary and a reference type for a named closure, because F &&
// collapses to an lvalue reference for the latter. BorrowingWork captures only a raw pointer, so
// destroying it does nothing.
static_assert(!RunAccepts<OwningWork>);
static_assert(RunAccepts<OwningWork &>);
static_assert(RunAccepts<const OwningWork &>);
static_assert(RunAccepts<BorrowingWork>);

TEST_F(AsyncWait, PoolWorkEndsEachCaptureItMadeOnce)
{
    QThreadPool &pool = Async::pool(QStringLiteral("test-pool"), 2);
    CancelSource source;
    // The counters are static and keep their values between tests, so they start again from zero
    // here.
    CountedCapture::made = CountedCapture::ended = CountedCapture::endedTwice = 0;
    auto outcome = observe([](QThreadPool &pool, CancelToken token) -> QCoro::Task<int> {
        FrameProbe probe;
        const auto plain = [counted = CountedCapture()] { return counted.value(); };
        const auto withToken
            = [counted = CountedCapture()](CancelToken) { return counted.value(); };
        const int first = co_await Async::run(pool, plain, token);
        const int second = co_await Async::run(pool, withToken, token);
        co_return first + second;
    }(pool, source.token()));
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    // The result can arrive while the pool's thread still holds copies of the closure. Waiting for
    // the pool and then running posted events lets those copies go before the counts are compared.
    pool.waitForDone();
    VirtualClock::settle();
    EXPECT_EQ(outcome->value, 14);
    EXPECT_EQ(CountedCapture::endedTwice, 0);
    EXPECT_EQ(CountedCapture::made, CountedCapture::ended);
}

TEST_F(AsyncWait, CancelledBeforehandPoolWorkNeverRuns)
{
    CancelSource source;
    source.cancel();
    std::atomic<bool> ran {false};
    const auto work = [&ran] { ran = true; };
    auto outcome
        = observe(Async::run(Async::pool(QStringLiteral("test-pool")), work, source.token()));
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    // With the pool idle, a ran that is still false means the work was dropped, not merely late.
    Async::pool(QStringLiteral("test-pool")).waitForDone();
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
    EXPECT_FALSE(ran);
}

TEST_F(AsyncWait, PoolWorkFailureComesBackUnchanged)
{
    auto outcome = observe(Async::run(Async::pool(QStringLiteral("test-pool")),
                                      []() -> int { throw std::range_error("out of range"); }));
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    EXPECT_TRUE(outcome->failedWith<std::range_error>());
    EXPECT_EQ(outcome->failureText(), QStringLiteral("out of range"));
}

TEST_F(AsyncWait, CancelledPoolWaitEndsAtOnceAndWorkSeesTheToken)
{
    CancelSource source;
    std::atomic<bool> started {false}, sawCancel {false};
    auto outcome = observe(Async::run(
        Async::pool(QStringLiteral("test-pool")),
        [&](CancelToken token) {
            started = true;
            while (!token.isCancelled())
                QThread::msleep(1);
            sawCancel = true;
        },
        source.token()));
    // Cancelling before the work has started could keep it from running at all, and then sawCancel
    // would never be set.
    ASSERT_TRUE(runUntil([&] { return started.load(); }));
    source.cancel();
    // The wait may end before the work does, and the work still refers to this test's locals. The
    // test therefore stays until sawCancel, the last thing the work touches, is set.
    ASSERT_TRUE(runUntil([&] { return outcome->ended && sawCancel; }));
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
}

TEST_F(AsyncWait, NetworkReplyCompletesAndCancellationAbortsIt)
{
    // Answers "hi" to every request once its head has come in.
    QTcpServer http;
    ASSERT_TRUE(http.listen(QHostAddress::LocalHost));
    QObject::connect(&http, &QTcpServer::newConnection, &http, [&http] {
        QTcpSocket *socket = http.nextPendingConnection();
        // A request may arrive in several pieces, so they are gathered until the blank line that
        // ends the head. The slot shares ownership of the buffer, which therefore lives as long as
        // the connection needs it.
        const auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, request] {
            request->append(socket->readAll());
            if (!request->contains("\r\n\r\n"))
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
            socket->disconnectFromHost();
        });
    });
    const quint16 httpPort = http.serverPort();
    QTcpServer silent; // accepts and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));

    QNetworkAccessManager network;
    // Declared after the manager, so the reply is deleted first; the manager is its parent and
    // would otherwise delete it as well.
    std::unique_ptr<QNetworkReply> answered(network.get(
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/hello").arg(httpPort)))));
    auto done = observe(Async::wait(answered.get()));
    ASSERT_TRUE(runUntil([&] { return done->ended; }));
    EXPECT_TRUE(done->succeeded());
    EXPECT_EQ(answered->readAll(), "hi");

    CancelSource source;
    std::unique_ptr<QNetworkReply> hanging(network.get(
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort())))));
    auto cancelled = observe(Async::wait(hanging.get(), source.token()));
    // The connection shows that the request is under way, so the cancellation meets a live reply.
    ASSERT_TRUE(runUntil([&] { return silent.hasPendingConnections(); }));
    EXPECT_FALSE(cancelled->ended);
    source.cancel();
    ASSERT_TRUE(runUntil([&] { return cancelled->ended; }));
    EXPECT_TRUE(cancelled->failedWith<Cancelled>());
    EXPECT_EQ(hanging->error(), QNetworkReply::OperationCanceledError);
}

// abort() emits finished at once, still inside the reply's own code: a coroutine resumed there
// could end and take the reply's manager (and so the reply) with it while abort() runs on.
TEST_F(AsyncWait, CancelledReplyResumesOnlyAfterTheReplyIsDoneSignalling)
{
    QTcpServer silent; // accepts and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    CancelSource source;
    bool signalOver = false;
    bool resumedAfterSignal = false;
    bool managerGone = false;
    auto body = [&]() -> QCoro::Task<> {
        FrameProbe probe;
        // The manager lives in the coroutine frame and owns the reply, so leaving the body by the
        // exception destroys both. This is the case where resuming inside abort() would pull the
        // reply away from under its own code.
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(
            QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()))));
        QObject::connect(&network, &QObject::destroyed, [&] { managerGone = true; });
        // The task starts at once and connects its slot here, before the test's own connection
        // below; Qt calls slots in the order they were connected.
        QCoro::Task<> waiting = Async::wait(reply, source.token());
        // Connected after the awaiter's own slot, so it runs once that slot has returned.
        QObject::connect(reply, &QNetworkReply::finished, [&] { signalOver = true; });
        try {
            co_await std::move(waiting);
        } catch (const Cancelled &) {
            // Still false if the coroutine was resumed directly from the awaiter's slot, since the
            // later slot would not have run yet.
            resumedAfterSignal = signalOver;
            throw;
        }
    };
    auto outcome = observe(body());
    ASSERT_TRUE(runUntil([&] { return silent.hasPendingConnections(); }));
    source.cancel();
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
    EXPECT_TRUE(resumedAfterSignal);
    EXPECT_TRUE(managerGone);
}

} // namespace
