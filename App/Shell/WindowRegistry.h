#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

// The application's windows by identifier. Each exists at most once: it is made on first use,
// kept when closed (closing only hides it) and brought to the front when opened again. A window
// this build does not have is registered without a factory and cannot be opened.
class WindowRegistry
{
public:
    static inline const QString history = QStringLiteral("history");
    static inline const QString voiceLab = QStringLiteral("voicelab");
    static inline const QString settings = QStringLiteral("settings");
    static inline const QString setup = QStringLiteral("setup");
    static inline const QString home = QStringLiteral("home");

    using Factory = std::function<std::unique_ptr<QWidget>()>;
    // Whether a window made earlier no longer fits what opening it now would build.
    using Stale = std::function<bool(const QWidget &)>;

    WindowRegistry() = default;
    ~WindowRegistry();
    WindowRegistry(const WindowRegistry &) = delete;
    WindowRegistry &operator=(const WindowRegistry &) = delete;

    // An empty factory registers the window as absent. A window that `stale` finds out of date
    // when it is opened again is made anew in its place.
    void add(const QString &identifier, Factory factory, Stale stale = {});
    bool has(const QString &identifier) const;
    // The window if it was made already.
    QWidget *existing(const QString &identifier) const;
    // Makes the window if needed, shows it, raises it and gives it the focus; nothing when absent.
    QWidget *open(const QString &identifier);
    // A visible window that was opened through the registry, if any.
    QWidget *visibleWindow() const;

private:
    struct Entry
    {
        Factory factory;
        std::unique_ptr<QWidget> window;
        Stale stale;
    };
    std::map<QString, Entry> m_entries;
};
