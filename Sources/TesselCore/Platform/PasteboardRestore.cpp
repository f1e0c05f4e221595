#include "PasteboardInserter.h"

#include "Platform/X11/X11ClipboardManager.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScopeGuard>
#include <algorithm>

// Giving the clipboard and the selection back once the paste was taken, unless somebody wrote
// to them since.

void PasteboardInserter::restoreSelection()
{
    if (!m_selection)
        return;
    const BorrowedSelection selection = std::move(*m_selection);
    m_selection.reset();
    // Somebody selected something else meanwhile: their selection stays.
    if (!ClipboardSnapshot::holds(m_pasteboard->mimeData(QClipboard::Selection), selection.written))
        return;
    if (selection.saved.isEmpty())
        m_pasteboard->clear(QClipboard::Selection);
    else
        m_pasteboard->setMimeData(selection.saved.mimeData().release(), QClipboard::Selection);
}

void PasteboardInserter::scheduleRestore(PendingRestore pending)
{
    pending.fetched = m_expected.fetched;
    m_pendingRestore = std::move(pending);
    const double delay = m_restoreDelaySeconds + restoreExtraSeconds;
    // A browser reads a paste again while it applies it, and drops it when the clipboard has
    // changed since its first read: where the field can be read, the paste stays until its
    // text shows there (or the time for it has passed).
    std::optional<LandingCheck> check;
    if (m_landing && !m_landing->pasted.isEmpty())
        check = std::move(m_landing);
    m_landing.reset();
    const auto landing = check ? std::make_shared<Landing>() : nullptr;
    m_landingOutcome = landing;
    const double hold = check ? delay : std::max(delay, unreadFieldHoldSeconds);
    m_restoreTask.start([this, fetched = m_expected.fetched, check, landing, hold,
                         pastedAt = m_lastPasteAt, collaborators = m_collaborators,
                         clock
                         = m_collaborators.clock](CancelToken token) mutable -> QCoro::Task<> {
        // Taken over before the landing was seen: the fetch is all there is to go by.
        const auto decide = qScopeGuard([landing, fetched] {
            if (landing && !landing->decided.load()) {
                landing->landed.store(!fetched || fetched->load());
                landing->decided.store(true);
            }
        });
        // The target fetches a paste a little after Ctrl+V; the data must still be there then.
        const bool shown = co_await pasteArrived(fetched, pastedAt, check, collaborators, token);
        if (landing) {
            // Decided: the field's insertions need no more watching.
            check.reset();
            landing->landed.store(shown);
            landing->decided.store(true);
        }
        co_await Async::sleep(hold, token, clock);
        token.check(); // the inserter is gone or the restore was taken over
        restorePendingNow();
    });
}

void PasteboardInserter::restorePendingNow()
{
    m_restoreTask.cancel();
    restoreSelection();
    if (!m_pendingRestore)
        return;
    const PendingRestore pending = std::move(*m_pendingRestore);
    m_pendingRestore.reset();
    // Somebody wrote to the clipboard after the plan's last write: their contents stay.
    if (m_writes != pending.change || !holdsExpected())
        return;
    if (pending.onlyOnceTaken && !taken(pending.fetched, m_landingOutcome))
        return;
    if (pending.saved.isEmpty())
        m_pasteboard->clear();
    else
        m_pasteboard->setMimeData(pending.saved.mimeData().release());
    m_expected = {};
    ++m_writes;
}

bool PasteboardInserter::holdsExpected() const
{
    const QMimeData *current = m_pasteboard->mimeData();
    if (m_expected.object && current == m_expected.object.data())
        return true;
    return ClipboardSnapshot::holds(current, m_expected.fingerprint);
}

bool PasteboardInserter::clipboardOutlivesApp() const
{
    // Only Qt's X11 clipboard is handed over at exit; any other ends with the process.
    return QGuiApplication::platformName() == QLatin1String("xcb")
        && X11ClipboardManager::running();
}
