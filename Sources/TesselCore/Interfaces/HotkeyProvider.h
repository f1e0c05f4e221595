#pragma once

#include "DictationMode.h"
#include "HotkeyKey.h"

#include <QString>
#include <functional>
#include <optional>

// One event of the hotkey source. `pressed`, `released` and `tapped` carry the mode bound to the
// key that produced them; equality compares the kind and, for those three, the mode.
class HotkeyEvent
{
public:
    // `typedOn`: a key that types went down while Return was captured: the user went on
    // typing, and Return is no longer taken.
    enum class Kind {
        pressed,
        released,
        tapped,
        escape,
        confirm,
        lockedOn,
        pasteLast,
        editLast,
        typedOn
    };

    static HotkeyEvent pressed(DictationMode mode) { return {Kind::pressed, mode}; }
    static HotkeyEvent released(DictationMode mode) { return {Kind::released, mode}; }
    static HotkeyEvent tapped(DictationMode mode) { return {Kind::tapped, mode}; }
    static HotkeyEvent escape() { return {Kind::escape}; }
    static HotkeyEvent confirm() { return {Kind::confirm}; }
    static HotkeyEvent lockedOn() { return {Kind::lockedOn}; }
    static HotkeyEvent pasteLast() { return {Kind::pasteLast}; }
    static HotkeyEvent editLast() { return {Kind::editLast}; }
    static HotkeyEvent typedOn() { return {Kind::typedOn}; }

    Kind kind() const { return m_kind; }
    // The key's mode for pressed, released and tapped; none for the others.
    std::optional<DictationMode> mode() const { return m_mode; }

    bool operator==(const HotkeyEvent &) const = default;

private:
    HotkeyEvent(Kind kind, std::optional<DictationMode> mode = std::nullopt)
        : m_kind(kind), m_mode(mode)
    { }
    Kind m_kind;
    std::optional<DictationMode> m_mode;
};

// A readable form for logs and test failures: "pressed(auto)", "escape".
QString describe(const HotkeyEvent &event);

// Source of the talk-key events; the application model owns the one X11 implementation, sets
// the callbacks and the capture flags, and knows nothing of how keys are watched.
class HotkeyProvider
{
public:
    virtual ~HotkeyProvider() = default;

    // Receives every event in order, on the main thread, never from inside the keyboard hook.
    // May be replaced at any time; it is read when an event is delivered.
    std::function<void(const HotkeyEvent &)> onEvent;
    // Told the talk key whose left-hand twin the user holds alone, for a hint.
    std::function<void(HotkeyKey)> onWrongSide;

    // (Re)starts listening for exactly these keys, replacing any earlier map; false when the
    // global hook cannot be made.
    virtual bool start(const HotkeyMap &keys) = 0;
    // Forgets held keys and hands-free listening; does nothing when not started.
    virtual void stop() = 0;

    // While on, Escape (with no talk key held) is swallowed and becomes `escape`.
    virtual void setCapturesEscape(bool on) { Q_UNUSED(on); }
    // While on, Return and keypad Enter (with no talk key held and no Shift, Control, Alt or
    // Super) are swallowed and become `confirm`; a key that types, a Return with one of those
    // modifiers and a Return that reached another window (see setReturnWindow) turn it off and
    // become `typedOn`.
    virtual void setCapturesReturn(bool on) { Q_UNUSED(on); }
    // The window Return is captured for (a window-system id, as
    // FrontmostAppProvider::frontmostWindow gives it): only a Return typed while the keys go to
    // it is swallowed, at the moment of the key, and any other reaches the window it was typed
    // into. None: captured wherever the keys go. Set before or while capturing.
    virtual void setReturnWindow(std::optional<quint64> window) { Q_UNUSED(window); }
    // Forgets a locked-on mode, so the next press starts a new dictation; a held key stays held.
    virtual void endHandsFree() { }
};
