#pragma once

#include "Insertion/Destination.h"

#include <QString>
#include <optional>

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
