#pragma once

// The talk keys, Escape, Return and the Ctrl+Alt+V / Ctrl+Alt+E shortcuts of the whole X11
// session, whatever application is in front. The application model owns one for the life of
// the process; everything runs on the main thread, and every event and hint is delivered
// through the event loop, never from inside the reading of the keyboard.
//
// X11 can swallow a key only by grabbing it, so Escape and Return are grabbed only while
// captured, and the two shortcuts while listening; the talk keys are never swallowed. Return is
// grabbed on the window it is captured for, so the server itself hands a Return typed into any
// other window to that window; a grabbed key that nothing wants any more is given back.

#include "Interfaces/HotkeyProvider.h"
#include "Rules/HotkeyRule.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

class X11KeyEvents;

class X11HotkeyProvider : public QObject, public HotkeyProvider
{
    Q_OBJECT
public:
    // Whether an XTest key event (this key, down or up, read at this moment) is one our own
    // typer sent; the application wires it to the typer's SyntheticKeyLog, which answers each
    // event it sent exactly once.
    using OwnKeysCheck = std::function<bool(quint32 code, bool down,
                                            std::chrono::steady_clock::time_point readAt)>;

    explicit X11HotkeyProvider(OwnKeysCheck isOwnKey = {}, QObject *parent = nullptr);
    ~X11HotkeyProvider() override;

    // False, with `failure()` set and `onFailure` told, when there is no X11 display (a
    // Wayland session above all) or the server cannot report raw key events.
    bool start(const HotkeyMap &keys) override;
    void stop() override;
    void setCapturesEscape(bool on) override;
    void setCapturesReturn(bool on) override;
    void setReturnWindow(std::optional<quint64> window) override;
    void endHandsFree() override;

    // A sentence for the user when listening cannot start, or when another program holds a
    // key we need (each key is reported once).
    std::function<void(const QString &)> onFailure;
    QString failure() const { return m_failure; }
    bool isListening() const { return m_events != nullptr; }

    // How often the held talk key is checked, in case its key-up never arrives.
    static constexpr std::chrono::milliseconds releasePollInterval {100};

private:
    struct Grab
    {
        quint32 code;
        unsigned modifiers;
        unsigned long window = 0; // 0: the root window
        bool operator==(const Grab &) const = default;
    };
    friend size_t qHash(const Grab &grab, size_t seed)
    {
        return qHashMulti(seed, grab.code, grab.modifiers, grab.window);
    }

    void keyEvent(quint32 code, quint32 keysym, bool down, double time);
    void swallowed(quint32 code);
    void deliver(const HotkeyRule::Outcome &outcome);
    void pollRelease();
    void updatePoll();
    void updateGrabs();
    void report(const QString &sentence);

    OwnKeysCheck m_isOwnKey;
    HotkeyRule m_rule;
    std::unique_ptr<X11KeyEvents> m_events;
    QTimer m_releasePoll;
    QHash<Grab, QString> m_grabs; // taken, with the key's name for a refusal
    std::optional<quint64> m_returnWindow;
    QSet<quint32> m_giveBackAtRelease; // swallowed keys to give back once they are up
    QSet<QString> m_refusalsReported;
    QString m_failure;
};
