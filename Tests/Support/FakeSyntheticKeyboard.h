#pragma once

// A synthetic keyboard for tests: records every call in plain words ("type a", "press
// enter [command]", "letter v [command, shift]", "insert [shift]", "release 50", "again 50",
// "begin [é]", "end"), holds
// the modifier keys a test says the user holds, and can leave chosen code points without a key.

#include "Insertion/SyntheticKeyboard.h"

#include <QSet>
#include <QStringList>
#include <functional>

class FakeSyntheticKeyboard : public SyntheticKeyboard
{
public:
    void beginRun(const QList<char32_t> &codePoints) override;
    void endRun() override;
    QList<int> heldModifiers() override { return held; }
    void release(int key) override;
    void pressAgain(int key) override;
    bool type(char32_t codePoint) override;
    void press(SpecialKey key, const QList<KeyModifier> &modifiers) override;
    void pressLetter(char16_t letter, const QList<KeyModifier> &modifiers) override;
    void pressInsert(const QList<KeyModifier> &modifiers) override;

    // Only the entries that send keys ("type", "press", "letter", "insert", "release", "again").
    QStringList sent() const;

    QStringList log;
    QList<int> held; // released keys leave this list, keys pressed again come back
    QList<int> stuck; // held keys whose release does nothing (held on another keyboard)
    // Code points that `type` refuses (as when no spare key was left for them); once refused,
    // the next beginRun that lists one maps it.
    QSet<char32_t> withoutKey;
    QSet<char32_t> refused;
    // Code points no key can ever type (no spare key left, or no keysym at all).
    QSet<char32_t> neverKey;
    // Called after every Ctrl+V / Ctrl+Shift+V / Shift+Insert, as the target would fetch the paste.
    std::function<void()> onPaste;
};
