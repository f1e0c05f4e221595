/*
 * Counts the open spans under a lock: making a Span raises the count, and destroying it lowers the
 * count and records the end time that covers compares with.
 */
#include "SyntheticKeyWindow.h"

SyntheticKeyWindow::Span::Span(SyntheticKeyWindow &window) : m_window(window)
{
    m_window.open();
}

SyntheticKeyWindow::Span::~Span()
{
    m_window.close();
}

void SyntheticKeyWindow::open()
{
    std::lock_guard lock(m_mutex);
    ++m_open;
    ++m_opened;
}

void SyntheticKeyWindow::close()
{
    std::lock_guard lock(m_mutex);
    --m_open;
    m_lastEnd = std::chrono::steady_clock::now();
}

bool SyntheticKeyWindow::isSending() const
{
    std::lock_guard lock(m_mutex);
    return m_open > 0;
}

bool SyntheticKeyWindow::covers(TimePoint when, std::chrono::milliseconds grace) const
{
    std::lock_guard lock(m_mutex);
    if (m_open > 0)
        return true;
    // Before the first span m_lastEnd holds no real end, so it must not count. An end at 500 ms
    // with a grace of 50 ms covers up to 550 ms.
    return m_opened > 0 && when <= m_lastEnd + grace;
}

long long SyntheticKeyWindow::spansOpened() const
{
    std::lock_guard lock(m_mutex);
    return m_opened;
}
