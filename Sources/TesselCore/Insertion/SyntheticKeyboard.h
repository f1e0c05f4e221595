#pragma once

// The posting end of synthetic typing. The keystroke typer and the pasteboard inserter decide
// what is typed and when (modifier policy, pacing, retries); an implementation only maps keys,
// presses and releases them. The application builds one (X11Keyboard) and hands it to both;
// tests hand in Tests/Support/FakeSyntheticKeyboard. Calls come from the thread that runs the
// typer (the main thread here) and return without waiting for the target application.

#include "Insertion/KeyAction.h"

#include <QList>

class SyntheticKeyboard
{
public:
    virtual ~SyntheticKeyboard() = default;

    // Makes these code points typeable for the coming run, all at once, as far as spare keys
    // allow; `type` reports the ones left out. Keys borrowed by an earlier run may be reused.
    virtual void beginRun(const QList<char32_t> &codePoints) = 0;
    // The run has ended: borrowed keys are given back (soon after, once the target has had
    // time to read the events that used them).
    virtual void endRun() = 0;

    // The modifier keys the user is holding now, as keys of this keyboard.
    virtual QList<int> heldModifiers() = 0;
    // Releases one of the keys `heldModifiers` gave.
    virtual void release(int key) = 0;
    // Presses a released key of `heldModifiers` again, so that a key the user still holds is
    // down again for every other program (the talk key above all).
    virtual void pressAgain(int key) = 0;

    // Presses and releases the key of one code point (with Shift where its key needs it);
    // false when no key types it (no spare key was left for it in this run).
    virtual bool type(char32_t codePoint) = 0;
    // Presses and releases a named key with exactly these modifiers held (command is Ctrl and
    // option is Alt on Linux).
    virtual void press(SpecialKey key, const QList<KeyModifier> &modifiers) = 0;
    // The same for the key of a letter ('v', 'z'), for the paste and undo shortcuts.
    virtual void pressLetter(char16_t letter, const QList<KeyModifier> &modifiers) = 0;
    // The same for the Insert key (Shift+Insert pastes in xterm and its relatives).
    virtual void pressInsert(const QList<KeyModifier> &modifiers) = 0;
};
