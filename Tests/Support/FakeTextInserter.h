#pragma once

// An inserter for tests. Every plan it is asked to perform is kept, and written down as one
// readable line (`describe`), so a test compares what was typed in one assertion:
//
//   EXPECT_EQ(inserter.log, QStringList {"paste(\"Hello.\")"});
//
// Each insertion first waits `delaySeconds` on the clock (a VirtualClock in tests; cancellable),
// then fails with the next scripted failure when one is queued (a null entry lets one insertion
// succeed), otherwise succeeds. The target takes a paste `takenSeconds` after it (or never, for
// the next `untaken` pastes). An undo is counted, then fails the same way from `undoFailures`.

#include "Interfaces/TextInserter.h"

#include <QList>
#include <QStringList>
#include <exception>
#include <memory>

class FakeTextInserter : public TextInserter
{
public:
    explicit FakeTextInserter(std::shared_ptr<Clock> clock = Clock::real());

    QCoro::Task<> insert(InsertionPlan plan, CancelToken cancel) override;
    // Waits `takenSeconds` on the clock: the target's fetch of the last paste. Answers false
    // (the target never fetched it) while `untaken` counts down, one per call.
    QCoro::Task<bool> pasteTaken(CancelToken cancel) override;
    void copy(const QString &text) override { copies.append(text); }
    QCoro::Task<> undoLast() override;
    bool canUndoLast() const override { return undoPossible; }
    bool clipboardOutlivesApp() const override { return clipboardManager; }

    // One line for a plan: its steps joined by " + ", e.g.
    // `paste("Let ") + keys(text("x"), key(enter)) + image("x^2", display)`, followed by
    // ` [keeps clipboard]` when the plan does not restore the user's clipboard.
    static QString describe(const InsertionPlan &plan);

    QList<InsertionPlan> plans; // every plan received, in order
    QStringList log; // describe() of each received plan
    int finished = 0; // insertions that succeeded
    int cancelled = 0; // insertions ended by their token
    QStringList copies; // texts left on the clipboard
    int undos = 0;

    double delaySeconds = 0;
    double takenSeconds = 0;
    int untaken = 0;
    QList<std::exception_ptr> failures; // one taken per insertion; null: succeed
    QList<std::exception_ptr> undoFailures; // one taken per undo (a refusal); null: succeed
    bool undoPossible = true; // what canUndoLast answers (false: a terminal is in front)
    bool clipboardManager = true; // what clipboardOutlivesApp answers (false: none runs)
    int inFlight = 0;

private:
    std::shared_ptr<Clock> m_clock;
};
