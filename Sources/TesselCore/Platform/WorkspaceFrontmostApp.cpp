#include "WorkspaceFrontmostApp.h"

#include "Platform/ApplicationId.h"
#include "Platform/AtSpi/AtSpiThread.h"
#include "Platform/BrowserURLReader.h"
#include "Platform/X11/X11ActiveWindow.h"
#include "Tessel.h"

#include <QCoreApplication>

namespace {

constexpr int textBeforeCursorLimit = 64;

bool ours(const ActiveWindowFacts &window)
{
    return window.pid == QCoreApplication::applicationPid();
}

std::optional<QString> idOf(const ActiveWindowFacts &window)
{
    if (ours(window))
        return Tessel::bundleIdentifier;
    return ApplicationId::resolve(window.pid, {window.instanceName, window.className});
}

constexpr double focusRoleTimeout = 0.15;

FocusTarget targetOf(const ActiveWindowFacts &window, bool terminalRole)
{
    FocusTarget target;
    target.applicationId = idOf(window);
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

std::optional<QString> WorkspaceFrontmostApp::frontmostBundleIdentifier() const
{
    const auto window = m_activeWindow->current();
    return window ? idOf(*window) : std::nullopt;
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
    destination.bundleIdentifier = idOf(*window);
    if (!window->pid)
        return destination;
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
        const std::unique_ptr<AccessibleNode> focus = atspi.focusedElement(pid);
        namespace Rules = BrowserURLReader::Rules;
        destination.inMathQuillField = browser && Rules::isInMathQuill(focus.get());
        destination.selectedText = Rules::selectedText(focus.get());
        destination.textBeforeCursor = Rules::textBeforeCursor(focus.get(), textBeforeCursorLimit);
        const FocusTarget target
            = targetOf(facts, focus && focus->role() == AccessibleRole::terminal);
        // A terminal's screen holds its prompt and earlier output: only what was typed after
        // the prompt is text the result continues.
        if (destination.textBeforeCursor && Terminals::isTerminal(target))
            destination.textBeforeCursor = Terminals::typedOnLine(*destination.textBeforeCursor);
        // A terminal whose paste keys are unknown cannot be pasted into: the result waits on
        // the clipboard instead.
        destination.focusTakesText
            = Terminals::takesText(target, Rules::focusTakesText(focus.get(), id));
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
    return targetOf(*window, terminalRole);
}
