#pragma once

// The seams between the dictation controller and the rest of the system. The controller holds
// each collaborator only through one of these interfaces, so it runs without the platform; the
// application model builds the real adapters once and hands them in. Every call is made on the
// main thread.

#include "App/DictationSample.h"
#include "App/HotkeyKey.h"
#include "DictationMode.h"
#include "Insertion/Destination.h"
#include "Insertion/InsertionPlan.h"
#include "Support/Async.h"

#include <QHash>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// One event of the hotkey source. `pressed`, `released` and `tapped` carry the mode bound to the
// key that produced them; equality compares the kind and, for those three, the mode.
class HotkeyEvent
{
public:
    enum class Kind { pressed, released, tapped, escape, confirm, lockedOn, pasteLast, editLast };

    static HotkeyEvent pressed(DictationMode mode) { return {Kind::pressed, mode}; }
    static HotkeyEvent released(DictationMode mode) { return {Kind::released, mode}; }
    static HotkeyEvent tapped(DictationMode mode) { return {Kind::tapped, mode}; }
    static HotkeyEvent escape() { return {Kind::escape}; }
    static HotkeyEvent confirm() { return {Kind::confirm}; }
    static HotkeyEvent lockedOn() { return {Kind::lockedOn}; }
    static HotkeyEvent pasteLast() { return {Kind::pasteLast}; }
    static HotkeyEvent editLast() { return {Kind::editLast}; }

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
    // While on, Return and keypad Enter (with no talk key held) are swallowed and become `confirm`.
    virtual void setCapturesReturn(bool on) { Q_UNUSED(on); }
    // Forgets a locked-on mode, so the next press starts a new dictation; a held key stays held.
    virtual void endHandsFree() { }
};

// Speech output for reading results back.
class Speaker
{
public:
    virtual ~Speaker() = default;
    // Cuts off any utterance in progress, then starts this one; returns at once.
    virtual void speak(const QString &text) = 0;
    virtual void stop() = 0;
};

// The microphone.
class Recorder
{
public:
    virtual ~Recorder() = default;

    // Levels in 0…1, delivered on the main thread while recording.
    std::function<void(float)> onLevel;

    // Throws when capture cannot start (no sound server, no input).
    virtual void start() = 0;
    // Ends the recording and returns all its samples (16 kHz mono).
    virtual std::vector<float> stop() = 0;
    // The samples so far, without stopping.
    virtual std::vector<float> snapshot() { return {}; }
    // The samples from this index on, so pollers copy only what is new.
    virtual std::vector<float> samplesSince(size_t index)
    {
        std::vector<float> all = snapshot();
        return index < all.size() ? std::vector<float>(all.begin() + index, all.end())
                                  : std::vector<float> {};
    }
};

// Performs insertion plans in the frontmost application.
class TextInserter
{
public:
    virtual ~TextInserter() = default;

    // Fails with the inserter's error, or with Cancelled.
    virtual QCoro::Task<> insert(InsertionPlan plan, CancelToken cancel) = 0;
    // Leaves the text on the clipboard.
    virtual void copy(const QString &text) = 0;
    // Undoes the last insertion in the frontmost application. Fails with a TesselError whose
    // description says why when it refuses (Ctrl+Z in a terminal would stop its program).
    virtual QCoro::Task<> undoLast() { co_return; }
    // Whether undoLast would send Ctrl+Z to the frontmost application now (it would not to a
    // terminal), so that an edit is not offered as a replacement there.
    virtual bool canUndoLast() const { return true; }
};

// Which application has the focus, and the facts of its focused field.
class FrontmostAppProvider
{
public:
    virtual ~FrontmostAppProvider() = default;

    // The frontmost application's id (its desktop-file id on Linux); none when unknown.
    virtual std::optional<QString> frontmostBundleIdentifier() const = 0;
    // May block briefly on accessibility reads: callers run it off the main thread.
    virtual Destination destination()
    {
        Destination destination;
        destination.bundleIdentifier = frontmostBundleIdentifier();
        return destination;
    }
};

// The user's edit of an inserted result, as inserted and as left.
struct WatchedEdit
{
    QString original;
    QString now;
    bool operator==(const WatchedEdit &) const = default;
};

// Follows an inserted result in the focused field, for learning from the user's fixes.
class EditWatcher
{
public:
    virtual ~EditWatcher() = default;
    virtual void didInsert(const QString &inserted, const QString &textBefore) = 0;
    // Ends the watch; may block briefly, so callers run it off the main thread.
    virtual std::optional<WatchedEdit> takeEdit() = 0;
};

// Receives one sample of every dictation that produced text; queues or drops it itself.
class SampleSink
{
public:
    virtual ~SampleSink() = default;
    // Returns at once and never fails.
    virtual void record(const DictationSample &sample) = 0;
};

// Mutes the built-in speaker while the user dictates.
class SoundMuter
{
public:
    virtual ~SoundMuter() = default;
    virtual void muteForDictation() = 0;
    virtual void restore() = 0;
};
