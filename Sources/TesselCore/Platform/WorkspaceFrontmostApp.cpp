#include "WorkspaceFrontmostApp.h"

#include "Platform/ApplicationId.h"
#include "Platform/AtSpi/AtSpiThread.h"
#include "Platform/BrowserURLReader.h"
#include "Platform/X11/X11ActiveWindow.h"
#include "Support/Logging.h"
#include "Tessel.h"

#include <QCoreApplication>

namespace {

constexpr int textBeforeCursorLimit = 64;

bool ours(const ActiveWindowFacts &window)
{
    return window.pid == QCoreApplication::applicationPid();
}

constexpr double focusRoleTimeout = 0.15;

FocusTarget targetOf(const ActiveWindowFacts &window, std::optional<QString> id, bool terminalRole)
{
    FocusTarget target;
    target.applicationId = std::move(id);
    for (const QString &name : {window.instanceName, window.className})
        if (!name.isEmpty())
            target.windowClasses.append(name);
    target.terminalRole = terminalRole;
    return target;
}

} // namespace

WorkspaceFrontmostApp::WorkspaceFrontmostApp() : m_activeWindow(std::make_unique<X11ActiveWindow>())
{ }

WorkspaceFrontmostApp::~WorkspaceFrontmostApp() = default;

std::optional<QString> WorkspaceFrontmostApp::idOf(unsigned long window, std::optional<qint64> pid,
                                                   const QString &instanceName,
                                                   const QString &className, bool reuse) const
{
    // Our own windows (the result card, the settings) go by our id.
    if (pid == QCoreApplication::applicationPid())
        return QString(Tessel::bundleIdentifier);
    const auto now = std::chrono::steady_clock::now();
    if (reuse) {
        const std::lock_guard hold(m_namedLock);
        if (m_named && m_named->window == window && m_named->pid == pid
            && m_named->instanceName == instanceName && m_named->className == className
            && now - m_named->at < std::chrono::seconds(1))
            return m_named->id;
    }
    const std::optional<QString> id = ApplicationId::resolve(pid, {instanceName, className});
    const std::lock_guard hold(m_namedLock);
    m_named = NamedWindow {window, pid, instanceName, className, id, now};
    return id;
}

std::optional<QString> WorkspaceFrontmostApp::frontmostBundleIdentifier() const
{
    const auto window = m_activeWindow->current();
    return window
        ? idOf(window->window, window->pid, window->instanceName, window->className, false)
        : std::nullopt;
}

std::optional<quint64> WorkspaceFrontmostApp::frontmostWindow() const
{
    const auto window = m_activeWindow->current();
    return window ? std::optional<quint64>(window->window) : std::nullopt;
}

Destination WorkspaceFrontmostApp::destination()
{
    Destination destination;
    const auto window = m_activeWindow->current();
    if (!window) {
        // No window has the focus (or only a dock does): nothing here can take the text.
        destination.focusTakesText = false;
        return destination;
    }
    destination.bundleIdentifier
        = idOf(window->window, window->pid, window->instanceName, window->className, false);
    if (!window->pid) {
        // A window that names no process cannot be asked what it holds.
        destination.selectionUnreadable = true;
        return destination;
    }
    const qint64 pid = *window->pid;
    if (destination.bundleIdentifier)
        destination.appVersion = ApplicationId::flatpakVersion(pid, *destination.bundleIdentifier);
    const bool browser = destination.bundleIdentifier
        && BrowserURLReader::browsers().contains(*destination.bundleIdentifier);
    if (browser) {
        AtSpiThread::requestAccessibility();
        destination.url = BrowserURLReader::url(qint32(pid), *destination.bundleIdentifier);
    }
    // The focus facts in one visit to the AT-SPI thread, from one lookup of the focus.
    const std::optional<QString> id = destination.bundleIdentifier;
    const ActiveWindowFacts facts = *window;
    return AtSpiThread::instance().call([destination, pid, browser, id, facts]() mutable {
        auto &atspi = AtSpiThread::instance();
        atspi.setTimeout(BrowserURLReader::readTimeout);
        const std::unique_ptr<AccessibleNode> focus = atspi.focusedElement(pid, facts.bounds);
        namespace Rules = BrowserURLReader::Rules;
        destination.inMathQuillField = browser && Rules::isInMathQuill(focus.get());
        destination.selectedText = Rules::selectedText(focus.get());
        destination.selectionUnreadable
            = !Rules::selectionReadable(focus.get(), destination.selectedText);
        const FocusTarget target
            = targetOf(facts, id, focus && focus->role() == AccessibleRole::terminal);
        const bool terminal = Terminals::isTerminal(target);
        destination.textBeforeCursor
            = Rules::textBeforeCursor(focus.get(), textBeforeCursorLimit, terminal);
        // A terminal's screen holds its prompt and earlier output: only what was typed after
        // the prompt is text the result continues.
        if (destination.textBeforeCursor && terminal)
            destination.textBeforeCursor = Terminals::typedOnLine(*destination.textBeforeCursor);
        // A terminal whose paste keys are unknown cannot be pasted into: the result waits on
        // the clipboard instead.
        destination.focusTakesText
            = Terminals::takesText(target, Rules::focusTakesText(focus.get(), id));
        qCDebug(lcPlatform) << "Destination: focus role" << (focus ? int(focus->role()) : -1)
                            << "text before" << destination.textBeforeCursor.has_value()
                            << destination.textBeforeCursor.value_or(QString()).size()
                            << "takes text" << destination.focusTakesText.value_or(false);
        return destination;
    });
}

FocusTarget WorkspaceFrontmostApp::focusTarget() const
{
    const auto window = m_activeWindow->current();
    if (!window)
        return {};
    const std::optional<qint64> pid = window->pid;
    // Our own windows hold no terminal, and asking them over AT-SPI from here would wait on the
    // thread that answers.
    const bool terminalRole = pid && !ours(*window) && AtSpiThread::instance().call([pid] {
        auto &atspi = AtSpiThread::instance();
        atspi.setTimeout(focusRoleTimeout);
        // The focus events name the element; no search of the application's tree is needed.
        const std::unique_ptr<AccessibleNode> focus = atspi.lastFocusedElementOf(*pid);
        return focus && focus->role() == AccessibleRole::terminal;
    });
    return targetOf(
        *window, idOf(window->window, window->pid, window->instanceName, window->className, true),
        terminalRole);
}
