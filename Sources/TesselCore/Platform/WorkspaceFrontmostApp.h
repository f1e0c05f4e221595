#pragma once

// The frontmost application and the facts of its focused field, from the X server's active
// window and the application's accessibility tree.

#include "Insertion/Terminals.h"
#include "Interfaces/FrontmostAppProvider.h"

#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

class X11ActiveWindow;

class WorkspaceFrontmostApp : public FrontmostAppProvider
{
public:
    WorkspaceFrontmostApp();
    ~WorkspaceFrontmostApp() override;

    // A quick read of the X server; the main thread may call it.
    std::optional<QString> frontmostBundleIdentifier() const override;
    std::optional<quint64> frontmostWindow() const override;
    // Blocks on accessibility reads (each bounded by its time-out): call it off the main thread.
    // A terminal takes text exactly when its paste keys are known.
    Destination destination() override;
    // The active window's id and class, and whether the element that has the keyboard focus
    // now is a terminal. One short accessibility read, bounded by its time-out. The id is that
    // of a look-up of the same window made less than a second before, when there was one.
    FocusTarget focusTarget() const;

private:
    // The application id of a window. Naming it reads the process's environment and the
    // desktop-file folders; `reuse` takes the id of the last look-up instead when it was of the
    // same window less than a second ago (the controller's look-up of the insertion it is part
    // of), so that an insertion looks up its target once.
    std::optional<QString> idOf(unsigned long window, std::optional<qint64> pid,
                                const QString &instanceName, const QString &className,
                                bool reuse) const;

    std::unique_ptr<X11ActiveWindow> m_activeWindow;
    struct NamedWindow
    {
        unsigned long window = 0;
        std::optional<qint64> pid;
        QString instanceName;
        QString className;
        std::optional<QString> id;
        std::chrono::steady_clock::time_point at;
    };
    mutable std::mutex m_namedLock;
    mutable std::optional<NamedWindow> m_named;
};
