#pragma once

// The frontmost application and the facts of its focused field, from the X server's active
// window and the application's accessibility tree.

#include "Interfaces/FrontmostAppProvider.h"

#include <memory>

class X11ActiveWindow;

class WorkspaceFrontmostApp : public FrontmostAppProvider
{
public:
    WorkspaceFrontmostApp();
    ~WorkspaceFrontmostApp() override;

    // A quick read of the X server; the main thread may call it.
    std::optional<QString> frontmostBundleIdentifier() const override;
    // Blocks on accessibility reads (each bounded by its time-out): call it off the main thread.
    Destination destination() override;

private:
    std::unique_ptr<X11ActiveWindow> m_activeWindow;
};
