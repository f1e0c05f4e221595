#pragma once

// The frontmost application for tests: a test sets the application's id and, when the focused
// field matters, the whole destination. `destination()` may run on a pool thread (the controller
// looks it up in the background), so set the fields before the code under test asks.

#include "Interfaces/FrontmostAppProvider.h"

#include <atomic>
#include <functional>

class FakeFrontmostAppProvider : public FrontmostAppProvider
{
public:
    std::optional<QString> frontmostBundleIdentifier() const override { return bundleIdentifier; }
    std::optional<quint64> frontmostWindow() const override { return window; }
    // `focus` when set (with the id filled in when it has none), otherwise a destination
    // holding only the id.
    Destination destination() override
    {
        ++lookups;
        if (onLookup)
            onLookup();
        if (!focus)
            return FrontmostAppProvider::destination();
        Destination facts = *focus;
        if (!facts.bundleIdentifier)
            facts.bundleIdentifier = bundleIdentifier;
        return facts;
    }

    std::optional<QString> bundleIdentifier;
    std::optional<quint64> window; // the window with the keys
    std::optional<Destination> focus;
    std::atomic<int> lookups {0};
    // Runs inside each lookup, on the thread that looks up (the user switching apps meanwhile).
    std::function<void()> onLookup;
};
