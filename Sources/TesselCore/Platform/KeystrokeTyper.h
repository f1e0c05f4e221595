#pragma once

// Types lists of key actions into whatever has the keyboard focus: text code point by code
// point, named keys, chords, pauses and waits for the focus to move. It decides the policy
// (modifiers the user still holds are released before every key and pressed again right after
// it, so that a talk key held meanwhile stays down; the needed ones are pressed explicitly;
// characters the keymap lacks are mapped for the whole run at once; a pause after every
// character, key and chord) and leaves the posting to a SyntheticKeyboard.

#include "Insertion/KeyAction.h"
#include "Insertion/SyntheticKeyboard.h"
#include "Support/Async.h"
#include "Support/Error.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class KeystrokeTyper
{
public:
    // The identity of the focused element (any text that compares equal while the same element
    // keeps the focus), or none when nothing has the focus. It may block briefly.
    using FocusedElement = std::function<std::optional<QString>()>;

    KeystrokeTyper(int characterDelayMilliseconds, std::shared_ptr<SyntheticKeyboard> keyboard,
                   FocusedElement focusedElement, std::shared_ptr<Clock> clock = Clock::real());

    // A character that no key can type, even with every spare key mapped anew for it.
    class Untypeable : public TesselError
    {
    public:
        explicit Untypeable(QString character) : m_character(std::move(character)) { }
        QString description() const override;

    private:
        QString m_character;
    };

    // Pause after every typed character, key and chord; a negative value counts as 0.
    int characterDelayMilliseconds = 0;

    // Performs the actions in order and ends when the last one is done. Fails with Cancelled
    // (checked at every character and every wait), or with Untypeable at a character no key can
    // type (none is ever left out); keys already sent stay sent. The typer must outlive the call.
    QCoro::Task<> type(KeyActions actions, CancelToken cancel = {}) const;

    // Releases every modifier key the user still holds, so that it cannot change the next key,
    // and gives the keys that went up; `pressAgain` puts them back after that key.
    QList<int> releaseHeldModifiers() const;
    void pressAgain(const QList<int> &keys) const;
    const std::shared_ptr<SyntheticKeyboard> &keyboard() const { return m_keyboard; }

    // How long the typer lets the target read its keys before spare keys are mapped anew, when
    // one run needs more unmapped characters than there are spare keys.
    static constexpr double keymapSettleSeconds = 0.05;
    // How often the focus wait looks at the focus.
    static constexpr double focusPollSeconds = 0.015;

private:
    QCoro::Task<> typeText(QString text, CancelToken cancel) const;
    QCoro::Task<> awaitFocusChange(int maxMilliseconds,
                                   std::optional<std::optional<QString>> remembered,
                                   CancelToken cancel) const;
    QCoro::Task<> pauseAfterKey(const CancelToken &cancel) const;

    std::shared_ptr<SyntheticKeyboard> m_keyboard;
    FocusedElement m_focusedElement;
    std::shared_ptr<Clock> m_clock;
};
