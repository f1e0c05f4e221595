#pragma once

#include "Insertion/Destination.h"

#include <QString>
#include <QtGlobal>
#include <optional>

// Which application has the focus, and the facts of its focused field.
class FrontmostAppProvider
{
public:
    virtual ~FrontmostAppProvider() = default;

    // The frontmost application's id (its desktop-file id on Linux); none when unknown.
    virtual std::optional<QString> frontmostBundleIdentifier() const = 0;
    // The window that has the keys (a window system id, equal for the same window); none when
    // unknown.
    virtual std::optional<quint64> frontmostWindow() const { return std::nullopt; }
    // May block briefly on accessibility reads: callers run it off the main thread.
    virtual Destination destination()
    {
        Destination destination;
        destination.bundleIdentifier = frontmostBundleIdentifier();
        return destination;
    }
};
