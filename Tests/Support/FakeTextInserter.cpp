/*
 * Carries out insertion plans on paper: each is stored and described, waits on the clock, then
 * succeeds or throws the next scripted failure. The counters tell the outcomes apart, and inFlight
 * shows insertions still waiting. Pastes and undos are scripted separately.
 */
#include "FakeTextInserter.h"

FakeTextInserter::FakeTextInserter(std::shared_ptr<Clock> clock) : m_clock(std::move(clock)) { }

QString FakeTextInserter::describe(const InsertionPlan &plan)
{
    QStringList steps;
    for (const InsertionStep &step : plan.steps) {
        if (const auto *paste = step.as<InsertionStep::Paste>()) {
            steps.append(QStringLiteral("paste(\"%1\")").arg(paste->text));
        } else if (const auto *keys = step.as<InsertionStep::Keys>()) {
            QStringList actions;
            for (const KeyAction &action : keys->actions)
                actions.append(::describe(action));
            // The global describe must be named with ::, as the plain name would find this class's
            // own method.
            steps.append(QStringLiteral("keys(%1)").arg(actions.join(QStringLiteral(", "))));
        } else if (const auto *image = step.as<InsertionStep::PasteImage>()) {
            steps.append(image->display ? QStringLiteral("image(\"%1\", display)").arg(image->latex)
                                        : QStringLiteral("image(\"%1\")").arg(image->latex));
        }
    }
    QString line = steps.join(QStringLiteral(" + "));
    if (!plan.restoresClipboard)
        line += QStringLiteral(" [keeps clipboard]");
    return line;
}

QCoro::Task<bool> FakeTextInserter::pasteTaken(CancelToken cancel)
{
    if (takenSeconds > 0)
        co_await Async::sleep(takenSeconds, cancel, m_clock);
    // Counted down after the wait, so a cancelled wait uses up no refusal.
    if (untaken > 0) {
        --untaken;
        co_return false;
    }
    co_return true;
}

QCoro::Task<> FakeTextInserter::insert(InsertionPlan plan, CancelToken cancel)
{
    // Comes before any recording, so a call that ends here leaves plans, log and cancelled as they
    // were.
    cancel.check();
    plans.append(plan);
    log.append(describe(plan));
    ++inFlight;
    // The destructor lowers the count on every way out: success, scripted failure or cancellation.
    struct Landing
    {
        int &inFlight;
        ~Landing() { --inFlight; }
    } landing {inFlight};
    try {
        co_await Async::sleep(delaySeconds, cancel, m_clock);
    } catch (const Cancelled &) {
        ++cancelled;
        throw;
    }
    // A cancelled insertion has left by now, so its scripted failure stays queued for the next
    // one.
    if (!failures.isEmpty()) {
        if (const std::exception_ptr failure = failures.takeFirst())
            std::rethrow_exception(failure);
    }
    ++finished;
}

QCoro::Task<> FakeTextInserter::undoLast()
{
    ++undos;
    if (!undoFailures.isEmpty()) {
        if (const std::exception_ptr failure = undoFailures.takeFirst())
            std::rethrow_exception(failure);
    }
    // Makes this a coroutine, so a scripted refusal reaches whoever awaits the task.
    co_return;
}
