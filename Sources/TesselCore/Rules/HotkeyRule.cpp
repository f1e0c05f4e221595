/*
 * Turns key transitions into hotkey events with a small state machine. meaningOfKeysym first
 * classifies the keysym; key() then routes the transition to the Return, ordinary-key, twin or
 * talk-key handling, which appends to an Outcome for the caller to act on. A held talk key and
 * hands-free listening exclude each other, while the modifiers that are down are tracked alongside
 * for the shortcuts. A Return that was grabbed is reported twice, by its transition and by
 * swallowed(), in either order. Times are only subtracted from one another, so key times and the
 * poll's time must come from the same clock.
 */
#include "HotkeyRule.h"

#include <cmath>

namespace {

// X11 keysym values (keysymdef.h), kept here so that no X11 header is needed.
constexpr quint32 Escape = 0xff1b;
constexpr quint32 Return = 0xff0d;
constexpr quint32 KP_Enter = 0xff8d;
constexpr quint32 Num_Lock = 0xff7f;
constexpr quint32 Mode_switch = 0xff7e;
constexpr quint32 firstIsoShift = 0xfe01; // ISO_Lock … ISO_Level5_Lock
constexpr quint32 lastIsoShift = 0xfe13;

KeyMeaning::Modifier modifierOf(quint32 keysym)
{
    using M = KeyMeaning::Modifier;
    switch (keysym) {
    case 0xffe1: // Shift_L
    case 0xffe2: // Shift_R
        return M::shift;
    case 0xffe3: // Control_L
    case 0xffe4: // Control_R
        return M::control;
    case 0xffe7: // Meta_L
    case 0xffe8: // Meta_R
    case 0xffe9: // Alt_L
    case 0xffea: // Alt_R
        return M::alt;
    case 0xffeb: // Super_L
    case 0xffec: // Super_R
    case 0xffed: // Hyper_L
    case 0xffee: // Hyper_R
        return M::super;
    default:
        return M::none;
    }
}

bool isModifierKeysym(quint32 keysym)
{
    // Wider than modifierOf: Caps_Lock and Shift_Lock (0xffe5 and 0xffe6) lie inside the range, so
    // they are modifiers here although they count as none for the shortcuts.
    return (keysym >= 0xffe1 && keysym <= 0xffee) || keysym == Num_Lock || keysym == Mode_switch
        || (keysym >= firstIsoShift && keysym <= lastIsoShift);
}

} // namespace

KeyMeaning meaningOfKeysym(quint32 keysym)
{
    KeyMeaning meaning;
    for (const HotkeyKey key : allCases<HotkeyKey>()) {
        if (keysyms(key).contains(keysym))
            meaning.talkKey = key;
        if (leftTwinKeysyms(key).contains(keysym))
            meaning.twinOf = key;
    }
    meaning.modifier = modifierOf(keysym);
    // Tested first, so a talk key or twin is a modifier whatever its keysym and cannot reach
    // keyDown, where it would cancel a hold.
    if (meaning.talkKey || meaning.twinOf || isModifierKeysym(keysym))
        meaning.kind = KeyMeaning::Kind::modifier;
    else if (keysym == Escape)
        meaning.kind = KeyMeaning::Kind::escape;
    else if (keysym == Return || keysym == KP_Enter)
        meaning.kind = KeyMeaning::Kind::enter;
    else if (keysym == 'v' || keysym == 'V')
        meaning.kind = KeyMeaning::Kind::v;
    else if (keysym == 'e' || keysym == 'E')
        meaning.kind = KeyMeaning::Kind::e;
    return meaning;
}

void HotkeyRule::start(const HotkeyMap &keys)
{
    stop();
    m_keys = keys;
    // stop() leaves the modifiers alone, so a fresh start has to drop them itself.
    m_modifiersDown.clear();
}

void HotkeyRule::stop()
{
    m_held.reset();
    m_handsFree.reset();
    m_returnDown.reset();
    m_swallowedEarly.reset();
}

void HotkeyRule::endHandsFree()
{
    m_handsFree.reset();
    m_swallowNextRelease = false;
}

HotkeyRule::Outcome HotkeyRule::key(const KeyTransition &transition)
{
    Outcome outcome;
    const KeyMeaning &meaning = transition.meaning;
    // During a hold Return gets no special treatment: it goes on to keyDown and cancels the hold
    // like any ordinary key.
    if (meaning.kind == KeyMeaning::Kind::enter && !m_held) {
        if (transition.down)
            returnDown(transition.code, outcome);
        else
            returnUp(transition.code, outcome);
        return outcome;
    }
    if (meaning.kind != KeyMeaning::Kind::modifier) {
        // Only presses count; the key-up of an ordinary key means nothing here.
        if (transition.down)
            keyDown(meaning, outcome);
        return outcome;
    }
    if (transition.down)
        m_modifiersDown.insert(transition.code, meaning.modifier);
    else
        m_modifiersDown.remove(transition.code);

    // A twin matters only while its talk key is among the chosen ones; otherwise it falls through
    // and ends a pending hint like any other modifier.
    if (meaning.twinOf && m_keys.contains(*meaning.twinOf)) {
        twinKey(*meaning.twinOf, transition.down, transition.time, outcome);
        return outcome;
    }
    // Any other modifier change means the left key is part of a shortcut: no hint.
    m_twinHeld.reset();
    if (meaning.talkKey && m_keys.contains(*meaning.talkKey)) {
        // The same condition under which talkKey begins a hold, so a second talk key pressed
        // meanwhile cannot replace the code that releasePoll asks about.
        if (transition.down && !m_held && !m_handsFree)
            m_heldCode = transition.code;
        talkKey(*meaning.talkKey, transition.down, transition.time, outcome);
    }
    return outcome;
}

void HotkeyRule::pointer()
{
    m_twinHeld.reset();
}

HotkeyRule::Outcome HotkeyRule::releasePoll(const std::function<bool(quint32)> &isDown, double now)
{
    Outcome outcome;
    // Modifier releases that never arrived would spoil the exact Ctrl+Alt of the shortcuts.
    m_modifiersDown.removeIf([&](const auto &entry) { return !isDown(entry.key()); });
    // The moment of the poll stands in for the lost key-up and so sets the length of the hold:
    // pressed at 10.0 and found up at 10.35 gives released, even if the key rose earlier.
    if (m_held && !isDown(m_heldCode))
        talkKey(*m_held, false, now, outcome);
    return outcome;
}

void HotkeyRule::talkKey(HotkeyKey key, bool down, double time, Outcome &outcome)
{
    const DictationMode mode = m_keys.value(key);
    if (down) {
        if (m_handsFree) {
            // The event carries the locked mode, not that of the key just pressed: any chosen talk
            // key ends hands-free listening, even one with another mode.
            const DictationMode lockedMode = *m_handsFree;
            m_handsFree.reset();
            m_lastTapUp.reset();
            m_swallowNextRelease = true;
            outcome.events.append(HotkeyEvent::released(lockedMode));
        } else if (!m_held) {
            // A new press owns its own key-up, even if the one that ended hands-free listening
            // never arrived.
            m_swallowNextRelease = false;
            m_held = key;
            m_pressedAt = time;
            outcome.events.append(HotkeyEvent::pressed(mode));
        }
        return;
    }
    if (m_swallowNextRelease) {
        m_swallowNextRelease = false;
        return;
    }
    // Either another key has already cancelled this hold, or this is a second talk key that was
    // pressed while the first was held.
    if (m_held != key)
        return;
    m_held.reset();
    const double duration = time - m_pressedAt;
    // A duration that is not a number would fail every comparison and pass for a tap, so it is
    // made to end the hold instead.
    if (std::isnan(duration) || duration >= tapSeconds) {
        m_lastTapUp.reset();
        outcome.events.append(HotkeyEvent::released(mode));
    } else if (m_lastTapUp && m_pressedAt - *m_lastTapUp < doubleTapSeconds) {
        m_handsFree = mode;
        m_lastTapUp.reset();
        outcome.events.append(HotkeyEvent::lockedOn());
    } else {
        // Also reached by a tap that came too late for the previous one; it becomes the first of a
        // new pair.
        m_lastTapUp = time;
        outcome.events.append(HotkeyEvent::tapped(mode));
    }
}

void HotkeyRule::twinKey(HotkeyKey key, bool down, double time, Outcome &outcome)
{
    if (down) {
        if (m_held || m_handsFree)
            m_twinHeld.reset();
        else
            m_twinHeld = TwinHeld {key, time};
        return;
    }
    // A click, another key or another modifier in the meantime has cleared the candidate, so the
    // twin was not held alone.
    if (!m_twinHeld || m_twinHeld->key != key)
        return;
    const double since = m_twinHeld->since;
    m_twinHeld.reset();
    if (time - since >= wrongSideSeconds)
        outcome.wrongSide = key;
}

void HotkeyRule::keyDown(const KeyMeaning &meaning, Outcome &outcome)
{
    using Kind = KeyMeaning::Kind;
    m_twinHeld.reset();
    if (m_held) {
        // Any key during a hold cancels it; the key itself reaches the application unless it
        // is Escape.
        m_held.reset();
        // With m_held empty, the talk key's own key-up later adds no event.
        outcome.events.append(HotkeyEvent::escape());
        return;
    }
    if (meaning.kind == Kind::escape && capturesEscape) {
        m_handsFree.reset();
        outcome.events.append(HotkeyEvent::escape());
    } else if (meaning.kind == Kind::v && exactlyControlAlt()) {
        outcome.events.append(HotkeyEvent::pasteLast());
    } else if (meaning.kind == Kind::e && exactlyControlAlt()) {
        outcome.events.append(HotkeyEvent::editLast());
    } else if (meaning.kind != Kind::modifier && meaning.kind != Kind::escape && capturesReturn
               && !exactlyControlAlt()) {
        // The user goes on typing: the Return that follows is theirs.
        capturesReturn = false;
        // Capture is now off, so further typing does not repeat this event until the owner sets it
        // again. Any key pressed with exactly Ctrl+Alt leaves the capture alone, since it types
        // nothing.
        outcome.events.append(HotkeyEvent::typedOn());
    }
}

void HotkeyRule::returnDown(quint32 code, Outcome &outcome)
{
    m_twinHeld.reset();
    // Only a bare Return is grabbed: Shift+Return and the like type into the application.
    const bool confirms = capturesReturn && !shortcutModifierDown();
    if (capturesReturn && !confirms) {
        capturesReturn = false;
        outcome.events.append(HotkeyEvent::typedOn());
    }
    m_returnDown = PendingReturn {code, confirms};
    // The early mark is cleared even when the codes differ, so a swallowed press of one key cannot
    // settle a later press of another.
    if (std::exchange(m_swallowedEarly, std::nullopt) == code)
        decideSwallowed(outcome);
}

void HotkeyRule::returnUp(quint32 code, Outcome &outcome)
{
    if (!m_returnDown || m_returnDown->code != code)
        return;
    const bool confirms = m_returnDown->confirms;
    m_returnDown.reset();
    // Never swallowed: it reached the window that has the keys, not the one the capture was
    // for. The user goes on typing there.
    if (confirms && capturesReturn) {
        capturesReturn = false;
        outcome.events.append(HotkeyEvent::typedOn());
    }
}

// Return and KP_Enter have different codes, so the report must match the pending press. If it
// comes first, the code waits in m_swallowedEarly for returnDown to pick up.
HotkeyRule::Outcome HotkeyRule::swallowed(quint32 code)
{
    Outcome outcome;
    if (m_returnDown && m_returnDown->code == code)
        decideSwallowed(outcome);
    else
        m_swallowedEarly = code;
    return outcome;
}

void HotkeyRule::decideSwallowed(Outcome &outcome)
{
    // Needs a pending Return, which both callers make sure of. Taking it out also means that the
    // key-up to come matches nothing in returnUp and cannot report typedOn after a confirmation.
    const PendingReturn pending = *std::exchange(m_returnDown, std::nullopt);
    // Tested again because the capture may have been switched off between the press and the report
    // of its swallowing.
    if (pending.confirms && capturesReturn)
        outcome.events.append(HotkeyEvent::confirm());
    else
        outcome.giveBack = pending.code;
}

bool HotkeyRule::shortcutModifierDown() const
{
    using M = KeyMeaning::Modifier;
    // Caps Lock and its like are stored as none, so they do not stop a Return from being bare.
    for (const M modifier : m_modifiersDown)
        if (modifier != M::none)
            return true;
    return false;
}

bool HotkeyRule::exactlyControlAlt() const
{
    using M = KeyMeaning::Modifier;
    bool control = false, alt = false, other = false;
    for (const M modifier : m_modifiersDown) {
        control |= modifier == M::control;
        alt |= modifier == M::alt;
        other |= modifier == M::shift || modifier == M::super;
    }
    // Left and right keys count alike and none is ignored: Ctrl+Alt with Caps Lock passes,
    // Ctrl+Alt+Shift does not.
    return control && alt && !other;
}
