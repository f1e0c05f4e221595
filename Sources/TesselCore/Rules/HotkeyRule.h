#pragma once

// The talk-key rule: turns key transitions (which key, down or up, when) into hotkey events.
// Hold, tap, double tap to lock hands-free listening on, the captured Escape and Return, the
// paste-last and edit-last shortcuts and the wrong-side hint all live here, with no clock and
// no window system: the keyboard source feeds it and delivers what it answers.

#include "HotkeyKey.h"
#include "Interfaces/HotkeyProvider.h"

#include <QHash>
#include <QList>
#include <functional>
#include <optional>

// What one physical key means to the rule, read from the symbol it produces.
struct KeyMeaning
{
    enum class Kind { other, modifier, escape, enter, v, e };
    // The shortcut modifier a modifier key counts as; none for Caps Lock, AltGr, Fn and the like.
    enum class Modifier { none, shift, control, alt, super };

    Kind kind = Kind::other;
    Modifier modifier = Modifier::none;
    std::optional<HotkeyKey> talkKey; // the key is this talk key, whether chosen or not
    std::optional<HotkeyKey> twinOf; // the key is the left-hand twin of this talk key

    bool operator==(const KeyMeaning &) const = default;
};

// The meaning of a key from its first keysym (X11 keysym values).
KeyMeaning meaningOfKeysym(quint32 keysym);

struct KeyTransition
{
    quint32 code = 0; // the physical key, to tell apart two keys of one modifier
    KeyMeaning meaning;
    bool down = false;
    double time = 0; // seconds, from the event's own time stamp
};

class HotkeyRule
{
public:
    // Talk-key presses shorter than this are taps.
    static constexpr double tapSeconds = 0.3;
    // A second press that begins this soon after a tap's release locks hands-free listening on.
    static constexpr double doubleTapSeconds = 0.45;
    // A left twin held alone at least this long earns the wrong-side hint.
    static constexpr double wrongSideSeconds = 0.5;

    struct Outcome
    {
        QList<HotkeyEvent> events; // in the order they happened
        std::optional<HotkeyKey> wrongSide; // the talk key whose left twin was held alone
        // A key the source swallowed that nothing wants any more: the source sends it on to
        // the window that has the keys, so the user's key is not lost.
        std::optional<quint32> giveBack;
    };

    // Listens for exactly these keys from now on; forgets a held key, hands-free listening and
    // the modifiers seen so far.
    void start(const HotkeyMap &keys);
    // Forgets a held key and hands-free listening.
    void stop();
    // Forgets a locked-on mode and a pending ignored key-up; a held key stays held.
    void endHandsFree();

    bool capturesEscape = false;
    bool capturesReturn = false;

    // While Return is captured, a bare Return counts as `confirm` only once the source says it
    // swallowed that key (`swallowed`): the source captures it only where the dictation was
    // meant to go, and a Return that reached another window is the user's (`typedOn` at its
    // key-up). A Return with Shift, Control, Alt or Super is always the user's.
    Outcome key(const KeyTransition &transition);
    // The source's grab swallowed this key press (the key went to no application); it may come
    // before or after the key's transition.
    Outcome swallowed(quint32 code);
    // A mouse click or scroll: a left modifier used with the mouse never earns the hint.
    void pointer();
    // The release poll's tick, given which physical keys are down now: a held talk key found up
    // is let go at `now`, and modifiers found up are forgotten (their key-ups went missing).
    Outcome releasePoll(const std::function<bool(quint32 code)> &isDown, double now);

    // The talk key being held; the source polls its state while there is one.
    std::optional<HotkeyKey> heldKey() const { return m_held; }
    bool isHandsFree() const { return m_handsFree.has_value(); }
    const HotkeyMap &keys() const { return m_keys; }

private:
    void talkKey(HotkeyKey key, bool down, double time, Outcome &outcome);
    void twinKey(HotkeyKey key, bool down, double time, Outcome &outcome);
    void keyDown(const KeyMeaning &meaning, Outcome &outcome);
    bool exactlyControlAlt() const;
    bool shortcutModifierDown() const;
    void returnDown(quint32 code, Outcome &outcome);
    void returnUp(quint32 code, Outcome &outcome);
    // The Return down now was swallowed: a confirmation, or a key to give back.
    void decideSwallowed(Outcome &outcome);

    HotkeyMap m_keys;
    std::optional<HotkeyKey> m_held;
    quint32 m_heldCode = 0;
    std::optional<DictationMode> m_handsFree;
    double m_pressedAt = 0;
    std::optional<double> m_lastTapUp;
    bool m_swallowNextRelease = false;
    struct TwinHeld
    {
        HotkeyKey key;
        double since;
    };
    std::optional<TwinHeld> m_twinHeld;
    // The Return down now, until its key-up or its swallowing tells where it went; `confirms`
    // when it was a bare Return pressed while captured.
    struct PendingReturn
    {
        quint32 code = 0;
        bool confirms = false;
    };
    std::optional<PendingReturn> m_returnDown;
    // A swallowed press whose transition has not come yet.
    std::optional<quint32> m_swallowedEarly;
    // Modifier keys down now, by physical key, for the exact Ctrl+Alt of the shortcuts.
    QHash<quint32, KeyMeaning::Modifier> m_modifiersDown;
};
