#pragma once

// The one owner of libatspi in the process. libatspi is not thread-safe, so every AT-SPI call
// runs on this object's own thread, which also runs the GLib loop that receives focus events.
// Callers hand it a function and get a QFuture; element references (AccessibleNode made here)
// are made, used and dropped inside that function and never leave the thread.
//
//   QFuture<std::optional<QString>> role = AtSpiThread::instance().run([pid] {
//       auto &atspi = AtSpiThread::instance();
//       atspi.setTimeout(0.15);
//       const auto focus = atspi.focusedElement(pid);
//       return focus ? focus->text(0, -1) : std::nullopt;
//   });
//
// Without an accessibility bus every lookup finds nothing.

#include "AccessibleNode.h"

#include <QFuture>
#include <QPromise>
#include <QRect>
#include <QtGlobal>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

class AtSpiThread
{
public:
    // Started on first use; stopped when the process ends.
    static AtSpiThread &instance();

    AtSpiThread(const AtSpiThread &) = delete;
    AtSpiThread &operator=(const AtSpiThread &) = delete;

    // Runs `work` on the AT-SPI thread, one item at a time in order of arrival. A failure
    // thrown by `work` is rethrown by the future's result().
    template<typename F> QFuture<std::invoke_result_t<F>> run(F work)
    {
        using T = std::invoke_result_t<F>;
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        post([promise, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<T>)
                    work();
                else
                    promise->addResult(work());
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // Runs `work` and waits for its result; inline when called on the AT-SPI thread itself.
    // Every AT-SPI call is bounded by the time-out, so the wait is too.
    template<typename F> std::invoke_result_t<F> call(F work)
    {
        if (isCurrent())
            return work();
        auto future = run(std::move(work));
        if constexpr (std::is_void_v<std::invoke_result_t<F>>)
            future.waitForFinished();
        else
            return future.result();
    }

    bool isCurrent() const;

    // --- On the AT-SPI thread only. ---

    // Whether the accessibility bus could be reached.
    bool connected() const;
    // Bounds every following AT-SPI call (seconds).
    void setTimeout(double seconds);
    // The application of this process on the accessibility desktop.
    std::unique_ptr<AccessibleNode> application(qint64 pid);
    // The element of that application that has the keyboard focus: the last one a focus event
    // named, while it keeps the focus, else found by a bounded search of its windows. `window`:
    // where the window the X server gives the keys to is on the screen (empty when unknown);
    // the application's window there is searched first, and an element remembered in another
    // does not count.
    std::unique_ptr<AccessibleNode> focusedElement(qint64 pid, const QRect &window = {});
    // The window of that application the user works in: its active window, else the first
    // window on screen.
    std::unique_ptr<AccessibleNode> activeWindow(qint64 pid);
    // The element that got the keyboard focus last, in any application, while it keeps it.
    std::unique_ptr<AccessibleNode> lastFocusedElement();
    // A name of that element (its application's bus name and object path), equal for the same
    // element; none while no element is known to have the focus.
    std::optional<QString> lastFocusedIdentity();
    // The element that got the keyboard focus last, when it belongs to that process and keeps
    // the focus; no search (quick enough for the main thread's short questions).
    std::unique_ptr<AccessibleNode> lastFocusedElementOf(qint64 pid);

    // Calls `inserted` on this thread with each text `element` reports inserted into it, until
    // `stopWatchingText` is given the answer. The application hears of the listener a moment
    // later: a watch is begun before the insertion it should see.
    int watchInsertions(const AccessibleNode &element,
                        std::function<void(const QString &)> inserted);
    // Calls `changed` on this thread with each change `element` reports of its text (an
    // insertion, a deletion), until `stopWatchingText` is given the answer.
    int watchTextChanges(const AccessibleNode &element, std::function<void()> changed);
    void stopWatchingText(int watch);

    // The socket of the connection libatspi reaches that application through (its own private
    // connection where the application offers one); none when unknown. For diagnostics: only
    // this thread may poll it.
    std::optional<int> connectionSocketOf(qint64 pid);

    // For tests: `probe` is called before each element the focus search visits, with the number
    // visited before it in that search, so that a test can change the application at a known
    // point of the walk. None: no probe.
    void setSearchProbe(std::function<void(int)> probe);

    // --- Anywhere. ---

    // Asks the desktop to turn accessibility on (org.a11y.Status.IsEnabled), so that
    // applications that expose their tree only on demand do so. Does not wait.
    static void requestAccessibility();

private:
    AtSpiThread();
    ~AtSpiThread();
    void post(std::function<void()> work);
    int watchText(const AccessibleNode &element,
                  std::function<void(bool inserted, const QString &text)> changed);

    struct State;
    std::unique_ptr<State> m;
};
