#pragma once

// The hotkey source's own X display connection: every key and mouse button of the session as
// XInput 2 raw events on the root window, read on the main thread when the connection's socket
// becomes readable; the keymap that names each key; which keys are down now; and passive key
// grabs on the root window or on one window, the only way X11 lets a client swallow a key.
// Main thread only.

#include <QObject>
#include <QString>
#include <bitset>
#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

class X11KeyEvents : public QObject
{
    Q_OBJECT
public:
    struct KeyEvent
    {
        quint32 code = 0;
        quint32 keysym = 0; // the key's first keysym in the current keymap
        bool down = false;
        double time = 0; // seconds on the server's clock, from the event
        bool fromXTest = false; // sent through the XTest extension, by us or another program
        std::chrono::steady_clock::time_point readAt; // when this process read it
    };

    // Opens the connection and starts reading; nothing and a sentence for the user when there
    // is no usable X display (a Wayland session without XWayland above all) or no XInput 2.
    static std::unique_ptr<X11KeyEvents> open(QString &failure);
    ~X11KeyEvents() override;

    // Each key press and release (key repeats left out), in the order the server sent them.
    std::function<void(const KeyEvent &)> onKey;
    // Each mouse button press, and the release of the first button.
    std::function<void()> onPointer;
    // Each key press one of our grabs swallowed (the server sent it to no application), by key
    // code; it comes beside the press's own `onKey`, before or after it.
    std::function<void(quint32 code)> onSwallowed;

    // Reads the events already waiting; the owner calls it before reading the key state, so
    // that a key-up already sent is seen as an event rather than found by a poll.
    void readPending();
    // Which keys are down now, by key code.
    std::bitset<256> keysDown();
    // The server's clock now, as the events tell it (seconds), estimated from the last event.
    double serverNow() const;

    // The key codes whose first keysym is one of these.
    QList<quint32> keycodesOf(const QList<quint32> &keysyms) const;
    // The modifier bit (ShiftMask … Mod5Mask) that the key sets; 0 for none.
    unsigned modifierMaskOf(quint32 code) const;
    // The modifier bit of Alt (Mod1 on almost every keymap).
    unsigned altMask() const;

    enum class Grab { taken, refused, windowGone };
    // Grabs the key with these modifiers, in every combination of Caps Lock and Num Lock: on
    // the root window (0), where it is swallowed wherever the keys go, or on one top-level
    // window, where the server swallows it only while the keys go to that window. `refused`
    // when another client holds any of them.
    Grab grabKey(quint32 code, unsigned modifiers, unsigned long window = 0);
    void ungrabKey(quint32 code, unsigned modifiers, unsigned long window = 0);
    // Presses and releases the key through XTest, to the window that has the keys now: a key
    // a grab swallowed that nothing wanted goes on to the user's window.
    void giveBack(quint32 code);

private:
    X11KeyEvents();
    void readKeymap();
    void handle(void *event);
    double unwrap(unsigned long serverMilliseconds);
    QList<unsigned> lockCombinations() const;

    struct Connection;
    std::unique_ptr<Connection> m;
    QSocketNotifier *m_notifier = nullptr;
};
