#include "Support/ControllerFixture.h"

// An equation waiting for Return, on the virtual clock: what ends the wait besides Return and
// Escape (a press, typing on, another window, the wait's bound), and that each keeps the
// equation where the user finds it and says so, never typing it anywhere.

namespace {

const QString equationWords = QStringLiteral("x squared plus one");
constexpr quint64 editorWindow = 0x2a00007;
constexpr quint64 otherEditorWindow = 0x2a0001f;

} // namespace

class DictationControllerConfirmation : public ControllerFixture
{
protected:
    DictationControllerConfirmation()
    {
        changeSettings([](TesselSettings &s) { s.confirmBeforePasteEquation = true; });
        frontmost->window = editorWindow;
    }

    // Says the equation in the editor's window: the key held half a second over it.
    void sayEquation()
    {
        recorder->recordings = {FakeRecorder::speechLike(0.5)};
        transcriber->script.push_back(equationWords);
        formatter->script.push_back(FakeFormatter::math(QStringLiteral("x^2 + 1")));
        send(HotkeyEvent::pressed(DictationMode::equation));
        advance(0.5);
        send(HotkeyEvent::released(DictationMode::equation));
    }

    // Dictates the equation in the editor's window, whose field reads at the press as taking
    // text or not, until it waits for Return.
    void waitForReturn(bool fieldTakesText = true)
    {
        Destination field;
        field.focusTakesText = fieldTakesText;
        frontmost->focus = field;
        sayEquation();
        ASSERT_TRUE(reach([&] {
            return controller->state().kind() == DictationState::Kind::confirming;
        })) << qPrintable(state());
        waiting = *controller->state().record();
    }

    // The equation was kept, not typed: on the clipboard, in the history with a note that
    // starts with `why`, and on the card as waiting for Return.
    void expectKept(const QString &why)
    {
        EXPECT_TRUE(inserter->plans.isEmpty()) << qPrintable(inserter->log.join(u' '));
        EXPECT_EQ(inserter->copies, QStringList {waiting.output});
        ASSERT_TRUE(controller->toPlace());
        EXPECT_EQ(controller->toPlace()->reason, Placement::Reason::notConfirmed);
        const DictationRecords stored = history->load();
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored.front().id, waiting.id);
        EXPECT_EQ(stored.front().output, waiting.output);
        EXPECT_TRUE(stored.front().note.value_or(QString()).startsWith(why))
            << qPrintable(stored.front().note.value_or(QStringLiteral("no note")));
        EXPECT_TRUE(stored.front().note.value_or(QString()).contains(QStringLiteral("clipboard")));
    }

    DictationRecord waiting;
};

TEST_F(DictationControllerConfirmation, ReturnInTheWindowItWasMeantForInsertsIt)
{
    waitForReturn();
    advance(10);
    send(HotkeyEvent::confirm());
    settle();
    ASSERT_EQ(inserter->plans.size(), 1);
    EXPECT_TRUE(inserter->copies.isEmpty());
    EXPECT_EQ(controller->state().kind(), DictationState::Kind::result);
    EXPECT_FALSE(controller->toPlace());
    EXPECT_EQ(clock->pendingTimers(), 0);
}

TEST_F(DictationControllerConfirmation, APressKeepsTheEquationAndRecordsAtOnce)
{
    waitForReturn();
    const int startsBefore = recorder->starts;
    recorder->recordings = {FakeRecorder::speechLike(1.0)};
    send(HotkeyEvent::pressed(DictationMode::autoDetect));

    EXPECT_EQ(state(), "recording(auto)");
    EXPECT_EQ(recorder->starts, startsBefore + 1);
    expectKept(QStringLiteral("You started another dictation before pressing Return."));
    // The card keeps saying where the equation is while the new dictation records.
    ASSERT_TRUE(controller->toPlace());
    EXPECT_EQ(controller->toPlace()->record.id, waiting.id);
}

TEST_F(DictationControllerConfirmation, APressQueuedWhileFormattingIsNotLeftWaiting)
{
    formatter->delaySeconds = 1;
    sayEquation();
    // The formatter holds the equation (asked once the field's look-up answered).
    ASSERT_TRUE(reach([&] { return formatter->calls == 1; })) << qPrintable(state());
    ASSERT_EQ(controller->state().kind(), DictationState::Kind::formatting);
    recorder->recordings = {FakeRecorder::speechLike(1.0)};
    send(HotkeyEvent::pressed(DictationMode::autoDetect));
    ASSERT_TRUE(controller->hasQueuedPress());

    advance(1);
    // The formatter's answer may still wait on the field's look-up thread before the equation
    // ends and the queued press goes on.
    ASSERT_TRUE(reach([&] { return state() == QLatin1String("recording(auto)"); }))
        << qPrintable(state());

    // The queued press went on to its recording; the equation did not wait for a Return.
    EXPECT_FALSE(controller->hasQueuedPress());
    const DictationRecords stored = storedRecords();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored.front().note.value_or(QString()).startsWith(
        QStringLiteral("You started another dictation before pressing Return.")));
    EXPECT_TRUE(inserter->plans.isEmpty());
}

TEST_F(DictationControllerConfirmation, TheWaitEndsByItselfAtItsBound)
{
    waitForReturn();
    advance(59.9);
    EXPECT_EQ(controller->state().kind(), DictationState::Kind::confirming);
    advance(0.25);
    EXPECT_EQ(controller->state().kind(), DictationState::Kind::result);
    expectKept(QStringLiteral("Return wasn't pressed within 60 seconds."));
    EXPECT_EQ(clock->pendingTimers(), 0);
    // A Return after the wait is the user's own: nothing is inserted.
    send(HotkeyEvent::confirm());
    EXPECT_TRUE(inserter->plans.isEmpty());
}

TEST_F(DictationControllerConfirmation, AnotherWindowTakingTheKeysEndsTheWait)
{
    struct Case
    {
        const char *name;
        std::optional<QString> app;
        quint64 window;
    } cases[] = {
        {"another window of the same editor", QStringLiteral("org.gnome.TextEditor"),
         otherEditorWindow},
        {"another application", QStringLiteral("org.xfce.mousepad"), 0x3c00003},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        frontmost->bundleIdentifier = QStringLiteral("org.gnome.TextEditor");
        frontmost->window = editorWindow;
        history->removeAll();
        inserter->copies.clear();
        waitForReturn();
        frontmost->bundleIdentifier = c.app;
        frontmost->window = c.window;
        advance(0.25);
        EXPECT_EQ(controller->state().kind(), DictationState::Kind::result);
        expectKept(QStringLiteral("You moved to another window before pressing Return."));
    }
}

TEST_F(DictationControllerConfirmation, ReturnTypedIntoAnotherWindowNeverInsertsThere)
{
    waitForReturn();
    // The user went to another window of the editor and pressed Return there before the wait
    // looked again.
    frontmost->window = otherEditorWindow;
    send(HotkeyEvent::confirm());
    settle();
    expectKept(QStringLiteral("Return was pressed in another window."));
    EXPECT_EQ(controller->state().kind(), DictationState::Kind::result);
}

TEST_F(DictationControllerConfirmation, TypingOnKeepsTheEquation)
{
    waitForReturn();
    send(HotkeyEvent::typedOn());
    EXPECT_EQ(controller->state().kind(), DictationState::Kind::result);
    expectKept(QStringLiteral("You went on typing before pressing Return."));
    // The user's own Return, which the keyboard source no longer takes, would change nothing.
    send(HotkeyEvent::confirm());
    EXPECT_TRUE(inserter->plans.isEmpty());
}

TEST_F(DictationControllerConfirmation, EscapeDropsItAndEndsTheWait)
{
    waitForReturn();
    send(HotkeyEvent::escape());
    EXPECT_EQ(state(), "idle");
    EXPECT_TRUE(inserter->plans.isEmpty());
    EXPECT_TRUE(inserter->copies.isEmpty());
    EXPECT_TRUE(history->load().isEmpty());
    EXPECT_EQ(clock->pendingTimers(), 0);
}

// The keyboard source takes Return only in the window the equation waits for: a Return the user
// types in another window, the moment they got there or a little later (before the wait looked
// again), reaches that window and is told as typing. The equation stays out of both windows.
TEST_F(DictationControllerConfirmation, AReturnInTheWindowTheUserMovedToIsTheirs)
{
    for (const double after : {0.0, 0.2}) {
        SCOPED_TRACE(after);
        frontmost->window = editorWindow;
        history->removeAll();
        inserter->copies.clear();
        waitForReturn();
        frontmost->window = otherEditorWindow;
        advance(after);
        ASSERT_EQ(controller->state().kind(), DictationState::Kind::confirming);
        send(HotkeyEvent::typedOn());
        settle();
        EXPECT_EQ(controller->state().kind(), DictationState::Kind::result);
        expectKept(QStringLiteral("You moved to another window before pressing Return."));
    }
}

// Return was pressed in the window the equation was meant for, and the keys moved before the
// paste: the window is looked at again right before the inserter starts, and the equation stays
// on the clipboard instead of going where the keys went.
TEST_F(DictationControllerConfirmation, TheWindowIsCheckedAgainAtThePaste)
{
    // Read as taking no text at the press, the field is looked at once more before the paste;
    // the user moves meanwhile.
    waitForReturn(false);
    Destination field;
    field.focusTakesText = true;
    frontmost->focus = field;
    frontmost->onLookup = [this] { frontmost->window = otherEditorWindow; };
    send(HotkeyEvent::confirm());
    ASSERT_TRUE(reach([&] { return controller->state().kind() == DictationState::Kind::result; }));
    frontmost->onLookup = nullptr;
    EXPECT_TRUE(inserter->plans.isEmpty()) << qPrintable(inserter->log.join(u' '));
    EXPECT_EQ(inserter->copies, QStringList {waiting.output});
    ASSERT_TRUE(controller->toPlace());
    EXPECT_EQ(controller->toPlace()->reason, Placement::Reason::appChanged);
}
