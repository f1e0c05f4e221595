#pragma once

// The key events Parlo itself sent through XTest, one by one. The application owns one and hands
// it to the X11 keyboard (which notes every key it presses or releases) and to the hotkey source
// (which claims each XTest event it reads against the notes). An event is ours only when it
// matches a note of the same key and direction that was sent before it was read, so keys that
// other programs inject at the same moment (on-screen keyboards, remote desktops) stay the
// user's. Thread-safe.

#include <QtGlobal>
#include <chrono>
#include <deque>
#include <mutex>

class SyntheticKeyLog
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A note that is not claimed this long after it was sent is dropped: the server discards
    // some events (a release of a key the XTest device does not hold), and those never come.
    static constexpr std::chrono::milliseconds unclaimedLifetime {1000};

    // Notes one key event sent now (or at `at`).
    void sent(quint32 code, bool down, TimePoint at = std::chrono::steady_clock::now());
    // True when an XTest event of this key and direction, read at `readAt`, is one we sent;
    // the oldest matching note is used up by it.
    bool claim(quint32 code, bool down, TimePoint readAt);
    // How many key events have been noted so far.
    long long sentCount() const;

private:
    struct Note
    {
        quint32 code;
        bool down;
        TimePoint at;
    };
    void dropExpired(TimePoint now);

    mutable std::mutex m_mutex;
    std::deque<Note> m_notes;
    long long m_sent = 0;
};
