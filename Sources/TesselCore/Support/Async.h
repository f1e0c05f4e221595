#pragma once

// The asynchronous vocabulary of the whole system: coroutines on QCoro with our own
// cancellation. Every asynchronous operation is a QCoro::Task<T> coroutine that takes a
// CancelToken, awaits only cancellable things (or re-checks the token right after), and ends a
// cancelled run by throwing Cancelled, which callers let pass and which ends a step silently.
//
//   QCoro::Task<QString> Formatter::polish(QString text, CancelToken token)
//   {
//       QPointer<Formatter> self(this);        // held weakly: may be gone after any wait
//       co_await Async::sleep(0.25, token, m_clock);   // throws Cancelled if cancelled meanwhile
//       if (!self)
//           throw Cancelled();
//       const auto tidyWork = [text] { return tidyUp(text); };   // named: see Async::run
//       const QString tidy = co_await Async::run(Async::pool(QStringLiteral("formatting")),
//                                                 tidyWork, token);
//       const LLMResponse answer = co_await m_client->complete(request(tidy), token);
//       token.check();                          // re-check after every wait that took no token
//       if (!self || m_generation != generationAtStart)
//           co_return tidy;                     // the situation it was started for is gone
//       co_return answer.text;
//   }
//
//   // A task kept in a field: re-arming cancels the old wait; the wait re-checks after waking.
//   m_recordingCap.cancel();
//   m_recordingCap.start([this, id = m_recordingID](CancelToken token) -> QCoro::Task<> {
//       QPointer self(this);
//       co_await Async::sleep(maximumRecordingSeconds, token, m_clock);
//       if (self && m_recordingID == id)
//           finishRecording();
//   });
//
//   Async::detach([provider] { return provider->warmUp(); });   // fire and forget
//
// Rules: coroutine parameters are taken by value (the frame outlives the caller's temporaries);
// lambda coroutines are started through Job::start or Async::detach, which keep the lambda
// alive; coroutines resume on the thread where they began to wait; waits take an injected
// std::shared_ptr<Clock> where their timing is tested (VirtualClock in tests); blocking work
// goes to a named pool through Async::run, given a named callable (GCC 12 destroys an owning
// lambda temporary inside a co_await twice). Deadline::within (Support/Deadline.h) races an
// operation against a time limit.

#include "AsyncCancel.h"
#include "AsyncClock.h"
#include "AsyncJob.h"
#include "AsyncPool.h"
#include "AsyncWait.h"
