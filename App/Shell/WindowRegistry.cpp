/*
 * Builds windows on demand from registered factories and owns them in a map keyed by identifier.
 * open() makes, replaces and shows them, while the lookups only read the map. A raw pointer handed
 * out here dies once its entry is registered again or found stale.
 */
#include "Shell/WindowRegistry.h"

#include "Windows/WindowFit.h"

WindowRegistry::~WindowRegistry() = default;

void WindowRegistry::add(const QString &identifier, Factory factory, Stale stale)
{
    // Registering an identifier again destroys the window already made for it.
    m_entries[identifier] = Entry {std::move(factory), nullptr, std::move(stale)};
}

bool WindowRegistry::has(const QString &identifier) const
{
    const auto entry = m_entries.find(identifier);
    return entry != m_entries.end() && entry->second.factory;
}

QWidget *WindowRegistry::existing(const QString &identifier) const
{
    const auto entry = m_entries.find(identifier);
    return entry == m_entries.end() ? nullptr : entry->second.window.get();
}

QWidget *WindowRegistry::open(const QString &identifier)
{
    const auto entry = m_entries.find(identifier);
    if (entry == m_entries.end() || !entry->second.factory)
        return nullptr;
    std::unique_ptr<QWidget> &window = entry->second.window;
    // The old window is destroyed before the factory runs, so if the factory then returns null,
    // none is left.
    if (window && entry->second.stale && entry->second.stale(*window)) {
        window->hide();
        window.reset();
    }
    if (!window) {
        window = entry->second.factory();
        if (!window)
            return nullptr;
        // Closing hides the window; the registry keeps it (and what it shows) for the next open.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    WindowFit::keepOnScreen(window.get());
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
    return window.get();
}

QWidget *WindowRegistry::visibleWindow() const
{
    // The map is sorted by identifier, so among several visible windows the first by name wins,
    // not the frontmost.
    for (const auto &[identifier, entry] : m_entries) {
        if (entry.window && entry.window->isVisible())
            return entry.window.get();
    }
    return nullptr;
}
