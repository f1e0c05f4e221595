#pragma once

// The time spans in which Parlo itself sends XTest keys. The application owns one and hands it
// to the X11 keyboard (which marks the spans) and to the X11 hotkey source (which ignores key
// events that fall inside a span, or shortly after one, as its own). Thread-safe.

#include <chrono>
#include <mutex>

class SyntheticKeyWindow
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Marks one span for as long as it lives; spans may nest and overlap.
    class Span
    {
    public:
        explicit Span(SyntheticKeyWindow &window);
        ~Span();
        Span(const Span &) = delete;
        Span &operator=(const Span &) = delete;

    private:
        SyntheticKeyWindow &m_window;
    };

    // True while a span is open.
    bool isSending() const;
    // True while a span is open, or when the last one ended no more than `grace` before `when`
    // (events reach the hotkey source a little after they were sent).
    bool covers(TimePoint when, std::chrono::milliseconds grace) const;
    // How many spans have been opened so far.
    long long spansOpened() const;

private:
    void open();
    void close();

    mutable std::mutex m_mutex;
    int m_open = 0;
    long long m_opened = 0;
    TimePoint m_lastEnd {};
};
