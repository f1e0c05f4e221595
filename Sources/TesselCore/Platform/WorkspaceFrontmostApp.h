#pragma once

// The frontmost application and the facts of its focused field, from the X server's active
// window and the application's accessibility tree.

#include "Insertion/Terminals.h"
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
    // A terminal takes text exactly when its paste keys are known.
    Destination destination() override;
    // The active window's id and class, and whether the element that has the keyboard focus
    // now is a terminal. One short accessibility read, bounded by its time-out.
    FocusTarget focusTarget() const;

private:
    std::unique_ptr<X11ActiveWindow> m_activeWindow;
};
