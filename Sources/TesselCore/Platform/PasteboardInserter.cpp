#include "PasteboardInserter.h"

#include "Platform/AtSpiFieldReader.h"
#include "Platform/MathImageClient.h"
#include "Platform/X11/X11ClipboardManager.h"
#include "Support/Deadline.h"
#include "Support/Logging.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QThread>
#include <algorithm>

namespace {

// White space is left out: fields fold line breaks and wrap lines their own way.
QString withoutSpace(const QString &text)
{
    QString bare;
    bare.reserve(text.size());
    for (const QChar c : text)
        if (!c.isSpace())
            bare.append(c);
    return bare;
}

// The field has changed since before the paste: a target that dropped the paste leaves it as
// it was.
bool changed(const QString &before, const QString &after)
{
    return withoutSpace(after) != withoutSpace(before);
}

// What changed holds the pasted text: the part of the field between what it shares with the
// reading before at its start and at its end, widened by the paste's length on each side, as
// text repeated around the paste makes where it went ambiguous. A field read before it showed
// the keys typed just before the paste changes with them too, which is no sign of the paste.
bool landed(const QString &before, const QString &after, const QString &pasted)
{
    const QString bare = withoutSpace(pasted);
    if (bare.isEmpty())
        return true;
    const QString was = withoutSpace(before);
    const QString now = withoutSpace(after);
    if (now == was)
        return false;
    qsizetype head = 0;
    while (head < was.size() && head < now.size() && was[head] == now[head])
        ++head;
    qsizetype tail = 0;
    while (tail < was.size() - head && tail < now.size() - head
           && was[was.size() - 1 - tail] == now[now.size() - 1 - tail])
        ++tail;
    const qsizetype from = std::max<qsizetype>(0, head - bare.size());
    const qsizetype to = std::min(now.size(), now.size() - tail + bare.size());
    return now.mid(from, to - from).contains(bare);
}

// A field found only after the paste has no text from before it: only the pasted text itself
// shows that it arrived there.
bool shows(const QString &text, const QString &pasted)
{
    const QString bare = withoutSpace(pasted);
    return bare.isEmpty() || withoutSpace(text).contains(bare);
}

} // namespace

QString PasteboardInserter::UndoRefused::description() const
{
    return QStringLiteral("Undo isn't sent to a terminal, because Ctrl+Z would stop the program "
                          "running in it.");
}

QString PasteboardInserter::NotTaken::description() const
{
    return QStringLiteral("The app didn't take that part of the text.");
}

QString PasteboardInserter::NoPasteChord::description() const
{
    return QStringLiteral("This terminal's paste keys aren't known, so nothing was pasted and the "
                          "text is on the clipboard.");
}

PasteboardInserter::PasteboardInserter(QClipboard *pasteboard, quint64 restoreDelayMilliseconds,
                                       KeystrokeTyper typer, Collaborators collaborators)
    : m_pasteboard(pasteboard), m_restoreDelaySeconds(double(restoreDelayMilliseconds) / 1000.0),
      m_typer(std::move(typer)), m_collaborators(std::move(collaborators))
{
    if (!m_collaborators.clock)
        m_collaborators.clock = Clock::real();
    if (!m_collaborators.fieldReader && m_collaborators.readsFields)
        m_collaborators.fieldReader = std::make_shared<AtSpiFieldReader>();
    if (!m_collaborators.renderImage)
        m_collaborators.renderImage = [](QString latex, bool display, CancelToken cancel) {
            return MathImageClient::shared().render(std::move(latex), display, 15, 2,
                                                    std::move(cancel));
        };
}

PasteboardInserter::~PasteboardInserter() = default;

FocusTarget PasteboardInserter::focusTarget() const
{
    return m_collaborators.focusTarget ? m_collaborators.focusTarget() : FocusTarget {};
}

const FocusTarget &PasteboardInserter::planTarget()
{
    if (!m_planTarget)
        m_planTarget = focusTarget();
    return *m_planTarget;
}

PasteChord PasteboardInserter::chordNow()
{
    const std::optional<PasteChord> chord = Terminals::pasteChord(planTarget());
    if (!chord)
        throw NoPasteChord();
    return *chord;
}

QCoro::Task<> PasteboardInserter::insert(InsertionPlan plan, CancelToken cancel)
{
    restorePendingNow();
    m_planTarget.reset();
    m_landing.reset();
    m_landingOutcome.reset();
    ClipboardSnapshot saved = ClipboardSnapshot::take(m_pasteboard->mimeData());
    m_expected = {nullptr, saved.fingerprint(), nullptr};
    // However the plan ends (done, cancelled, failed), the user's clipboard is due back.
    // The primary selection a Shift+Insert borrowed goes back either way.
    // A plan that keeps its text there gives it back only once the target took the paste.
    const auto restore = qScopeGuard([this, &saved, restores = plan.restoresClipboard] {
        scheduleRestore(PendingRestore {std::move(saved), m_writes, !restores, nullptr});
    });
    co_await perform(plan, std::move(cancel));
}

QCoro::Task<> PasteboardInserter::perform(const InsertionPlan &plan, CancelToken cancel)
{
    for (qsizetype i = 0; i < plan.steps.size(); ++i) {
        cancel.check();
        bool made = true;
        try {
            made = co_await performStep(plan.steps[i], i + 1 == plan.steps.size(), cancel);
        } catch (const Cancelled &) {
            throw;
        } catch (...) {
            // What went in stays there; the caller is told where the plan stopped.
            if (i == 0)
                throw;
            throw PartlyInserted(i, errorDescription(std::current_exception()));
        }
        // The next step would write over the paste on the clipboard, or type where it was due.
        if (!made)
            throw PartlyInserted(i, NotTaken().description());
    }
}

QCoro::Task<bool> PasteboardInserter::performStep(const InsertionStep &step, bool last,
                                                  CancelToken cancel)
{
    if (const auto *paste = step.as<InsertionStep::Paste>()) {
        const PasteChord chord = chordNow();
        // Each paste is looked for against the field as it was just before it. A terminal's
        // screen shows a paste its own way (wrapped, echoed or not at all).
        m_landing.reset();
        if (!Terminals::isTerminal(planTarget())) {
            auto reading = readBeforePaste(cancel);
            m_landing = co_await reading;
            cancel.check();
        }
        if (m_landing)
            m_landing->pasted = paste->text;
        QMimeData text;
        text.setText(paste->text);
        write(text);
        postPaste(chord);
        if (last)
            co_return true;
        // Awaited in a statement of its own: g++ 12 mishandles an await inside `||`.
        const bool arrived = co_await arrivedThenGap(m_landing, pasteGapSeconds, cancel);
        co_return arrived;
    } else if (const auto *keys = step.as<InsertionStep::Keys>()) {
        co_await m_typer.type(keys->actions, cancel);
    } else if (const auto *image = step.as<InsertionStep::PasteImage>()) {
        // An image shows no text in its field: only its fetch tells.
        m_landing.reset();
        co_await pasteImage(image->latex, image->display, cancel);
        if (last)
            co_return true;
        const bool arrived = co_await arrivedThenGap(std::nullopt, imageGapSeconds, cancel);
        co_return arrived;
    }
    co_return true;
}

QCoro::Task<bool> PasteboardInserter::arrivedThenGap(std::optional<LandingCheck> check, double gap,
                                                     CancelToken cancel)
{
    const bool arrived = co_await pasteArrived(m_expected.fetched, m_lastPasteAt, std::move(check),
                                               m_collaborators, cancel);
    cancel.check();
    if (!arrived)
        co_return false;
    co_await Async::sleep(gap, cancel, m_collaborators.clock);
    cancel.check();
    co_return true;
}

QCoro::Task<bool> PasteboardInserter::fetchedBy(std::shared_ptr<std::atomic<bool>> fetched,
                                                double until, std::shared_ptr<Clock> clock,
                                                CancelToken cancel)
{
    while (fetched && !fetched->load() && clock->now() < until)
        co_await Async::sleep(takenPollSeconds, cancel, clock);
    co_return !fetched || fetched->load();
}

QCoro::Task<bool> PasteboardInserter::pasteArrived(std::shared_ptr<std::atomic<bool>> fetched,
                                                   double pastedAt,
                                                   std::optional<LandingCheck> check,
                                                   Collaborators collaborators, CancelToken cancel)
{
    const std::shared_ptr<Clock> clock = collaborators.clock;
    const bool wasFetched
        = co_await fetchedBy(fetched, pastedAt + collaborators.fetchTimeoutSeconds, clock, cancel);
    if (!wasFetched)
        co_return false;
    if (!check)
        co_return true; // the field cannot be read: the fetch is all there is to go by
    co_return co_await landedWithin(std::move(*check), collaborators.fieldReader, clock, cancel);
}

QCoro::Task<std::optional<PasteboardInserter::LandingCheck>>
PasteboardInserter::readBeforePaste(CancelToken cancel)
{
    const std::shared_ptr<EditFieldReader> reader = m_collaborators.fieldReader;
    if (!reader)
        co_return std::nullopt;
    // A busy application may not answer the first look in time; without a field to watch,
    // the paste is given back as soon as it was fetched, which a browser's second read misses.
    bool fieldFound = false;
    bool noneFocused = false;
    for (int attempt = 0; attempt < beforeReadAttempts; ++attempt) {
        const std::optional<EditFieldReader::Focus> focus = co_await Async::wait(
            reader->focusedField(EditFieldReader::Reading::fieldOnly), cancel);
        if (!focus)
            continue;
        if (!focus->field) {
            noneFocused = true;
            continue;
        }
        fieldFound = true;
        const EditFieldReader::FieldText before
            = co_await Async::wait(reader->text(focus->field), cancel);
        if (before.outcome == EditFieldReader::FieldText::Outcome::read) {
            LandingCheck check {
                focus->field, before.text, {}, reader->watchInsertions(focus->field)};
            co_await watchInPlace(check.insertions, cancel);
            co_return check;
        }
        // An element off screen may be one the keys typed just before are leaving (an editor's
        // hidden equation box): the focus is looked for again a moment later.
        if (before.outcome == EditFieldReader::FieldText::Outcome::gone) {
            co_await Async::sleep(landingPollSeconds, cancel, m_collaborators.clock);
            continue;
        }
        if (before.outcome != EditFieldReader::FieldText::Outcome::unreadable)
            break;
    }
    // The window that has the keys answered, and nothing in it has the focus: a fetch there
    // (a page that reads every paste) shows nothing, so the paste is looked for after it.
    if (noneFocused && !fieldFound) {
        qCDebug(lcPlatform) << "No focused field where the paste goes; it is looked for after";
        co_return LandingCheck {};
    }
    qCDebug(lcPlatform) << "No field to watch the paste land in";
    co_return std::nullopt;
}

QCoro::Task<>
PasteboardInserter::watchInPlace(std::shared_ptr<const EditFieldReader::Insertions> insertions,
                                 CancelToken cancel)
{
    if (!insertions)
        co_return;
    // A field that reports the paste before anyone listens reports it to nobody. The callable
    // is named: GCC 12 destroys an owning lambda temporary inside a co_await twice.
    const auto inPlace = [ready = insertions->inPlace()](CancelToken token) -> QCoro::Task<> {
        co_await Async::wait(ready, token);
    };
    try {
        co_await Deadline::within(watchSetUpSeconds, inPlace, cancel, m_collaborators.clock);
    } catch (const Deadline::Missed &) {
        qCDebug(lcPlatform) << "The insertion watch was not in place in time; the paste goes on";
    } catch (const Cancelled &) {
        throw;
    } catch (...) {
        Logging::warnGivenUp(lcPlatform(), "The insertion watch was not set up");
    }
}

QCoro::Task<> PasteboardInserter::pasteImage(QString latex, bool display, CancelToken cancel)
{
    chordNow(); // nothing is touched for a target that cannot paste
    clear();
    std::unique_ptr<QMimeData> item;
    try {
        const RenderImage render = m_collaborators.renderImage;
        const auto draw
            = [render, latex, display](CancelToken token) { return render(latex, display, token); };
        const MathImageRenderer::Image image
            = co_await Deadline::within(imageLimitSeconds, draw, cancel, m_collaborators.clock);
        item = MathImageRenderer::pasteboardItem(image, latex);
    } catch (const Cancelled &) {
        if (cancel.isCancelled())
            throw; // the plan itself was cancelled: nothing more is pasted
    } catch (...) {
        // A failed or slow render falls back to the LaTeX as text.
        Logging::warnGivenUp(lcPlatform(), "The formula image was not made; its LaTeX is pasted");
    }
    cancel.check();
    if (!item) {
        item = std::make_unique<QMimeData>();
        const QString fence = display ? QStringLiteral("$$") : QStringLiteral("$");
        item->setText(fence + latex + fence);
    }
    const PasteChord chord = chordNow();
    write(*item);
    postPaste(chord);
}

void PasteboardInserter::write(const QMimeData &data)
{
    auto watched = std::make_unique<WatchedMimeData>();
    for (const QString &format : data.formats())
        watched->setData(format, data.data(format));
    m_expected.fingerprint = ClipboardSnapshot::take(watched.get()).fingerprint();
    m_expected.fetched = watched->fetched();
    watched->fetched()->store(false); // reading our own copy above was no fetch
    m_expected.object = watched.get();
    m_pasteboard->setMimeData(watched.release());
    ++m_writes;
}

void PasteboardInserter::clear()
{
    m_pasteboard->clear();
    m_expected = {nullptr, {}, nullptr};
    ++m_writes;
}

void PasteboardInserter::postPaste(PasteChord chord)
{
    if (chord == PasteChord::shiftInsert && m_pasteboard->supportsSelection()) {
        // Shift+Insert pastes the primary selection: it gets what the clipboard got, and the
        // restore waits for the target to fetch it from there.
        if (!m_selection)
            m_selection = BorrowedSelection {
                ClipboardSnapshot::take(m_pasteboard->mimeData(QClipboard::Selection)), {}};
        auto selection = std::make_unique<WatchedMimeData>();
        if (const QMimeData *written = m_pasteboard->mimeData())
            for (const QString &format : written->formats())
                selection->setData(format, written->data(format));
        m_selection->written = ClipboardSnapshot::take(selection.get()).fingerprint();
        selection->fetched()->store(false);
        m_expected.fetched = selection->fetched();
        m_pasteboard->setMimeData(selection.release(), QClipboard::Selection);
    }
    m_lastPasteFetched = m_expected.fetched;
    m_lastPasteAt = m_collaborators.clock->now();
    const QList<int> released = m_typer.releaseHeldModifiers();
    switch (chord) {
    case PasteChord::controlV:
        m_typer.keyboard()->pressLetter(u'v', {KeyModifier::command});
        break;
    case PasteChord::controlShiftV:
        m_typer.keyboard()->pressLetter(u'v', {KeyModifier::command, KeyModifier::shift});
        break;
    case PasteChord::shiftInsert:
        m_typer.keyboard()->pressInsert({KeyModifier::shift});
        break;
    }
    m_typer.pressAgain(released);
}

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

QCoro::Task<bool> PasteboardInserter::pasteTaken(CancelToken cancel)
{
    // Only locals after the first wait: the inserter may be gone when a wait ends.
    const std::shared_ptr<std::atomic<bool>> fetched = m_expected.fetched;
    const std::shared_ptr<Clock> clock = m_collaborators.clock;
    const double until = m_lastPasteAt + m_collaborators.fetchTimeoutSeconds;
    const std::shared_ptr<Landing> landing = m_landingOutcome;
    const bool wasFetched = co_await fetchedBy(fetched, until, clock, cancel);
    if (!wasFetched)
        co_return false;
    if (!landing)
        co_return true; // the field cannot be read: the fetch is all there is to go by
    // The restore's task looks for it, and holds the paste on the clipboard meanwhile.
    while (!landing->decided.load())
        co_await Async::sleep(takenPollSeconds, cancel, clock);
    co_return landing->landed.load();
}

QCoro::Task<bool> PasteboardInserter::landedWithin(LandingCheck check,
                                                   std::shared_ptr<EditFieldReader> reader,
                                                   std::shared_ptr<Clock> clock, CancelToken cancel)
{
    using Outcome = EditFieldReader::FieldText::Outcome;
    const double landBy = clock->now() + landingSeconds;
    if (!check.field)
        co_return co_await foundAfter(std::move(check), std::move(reader), clock, cancel);
    bool everRead = false;
    bool everChanged = false;
    for (;;) {
        const EditFieldReader::FieldText now
            = co_await Async::wait(reader->text(check.field), cancel);
        // A field gone or too long to read can tell nothing more.
        if (now.outcome == Outcome::gone || now.outcome == Outcome::tooLong)
            co_return true;
        // A busy application's read may time out, and a later one answer: giving up at the
        // first would take the paste off the clipboard before the target's second read.
        const bool read = now.outcome == Outcome::read;
        everRead = everRead || read;
        if (read && landed(check.before, now.text, check.pasted))
            co_return true;
        everChanged = everChanged || (read && changed(check.before, now.text));
        if (check.insertions && shows(check.insertions->text(), check.pasted)) {
            qCDebug(lcPlatform) << "The field reported the paste inserted; it reads as before";
            co_return true;
        }
        if (clock->now() >= landBy) {
            if (!everRead)
                co_return true; // never read: the fetch is all there is to go by
            // The user may have edited the pasted words by the time the field was read.
            if (everChanged)
                co_return true;
            qCWarning(lcPlatform) << "The pasted text was fetched but did not show in the field";
            co_return false;
        }
        co_await Async::sleep(landingPollSeconds, cancel, clock);
    }
}

QCoro::Task<bool> PasteboardInserter::foundAfter(LandingCheck check,
                                                 std::shared_ptr<EditFieldReader> reader,
                                                 std::shared_ptr<Clock> clock, CancelToken cancel)
{
    const double landBy = clock->now() + landingSeconds;
    for (;;) {
        const std::optional<EditFieldReader::Focus> focus = co_await Async::wait(
            reader->focusedField(EditFieldReader::Reading::fieldOnly), cancel);
        if (focus && focus->field) {
            const EditFieldReader::FieldText now
                = co_await Async::wait(reader->text(focus->field), cancel);
            if (now.outcome == EditFieldReader::FieldText::Outcome::read
                && shows(now.text, check.pasted))
                co_return true;
        }
        if (clock->now() >= landBy) {
            qCWarning(lcPlatform) << "The pasted text was fetched where no field has the focus, "
                                     "and no field shows it";
            co_return false;
        }
        co_await Async::sleep(landingPollSeconds, cancel, clock);
    }
}

void PasteboardInserter::copy(const QString &text)
{
    m_pasteboard->setText(text);
    ++m_writes;
}

QCoro::Task<> PasteboardInserter::undoLast()
{
    if (!canUndoLast())
        throw UndoRefused();
    const QList<int> released = m_typer.releaseHeldModifiers();
    m_typer.keyboard()->pressLetter(u'z', {KeyModifier::command});
    m_typer.pressAgain(released);
    co_return;
}

std::function<void()> PasteboardInserter::pasteSettling() const
{
    const std::shared_ptr<std::atomic<bool>> fetched = m_lastPasteFetched;
    const double since = m_collaborators.clock->now() - m_lastPasteAt;
    const double left = m_collaborators.fetchTimeoutSeconds - since;
    // Where its landing is looked for, a paste has settled once it showed (or was given up).
    const std::shared_ptr<Landing> landing = m_landingOutcome;
    const double landingLeft = left + landingSeconds;
    if (!fetched
        || (landing ? landingLeft <= 0 || landing->decided.load() : fetched->load() || left <= 0))
        return {};
    return [fetched, landing, bound = qint64(std::max(0.0, left) * 1000),
            landingBound = qint64(landingLeft * 1000)] {
        const QDeadlineTimer deadline(bound);
        while (!fetched->load() && !deadline.hasExpired())
            QThread::msleep(5);
        if (!fetched->load())
            return;
        const QDeadlineTimer shown(landingBound);
        while (landing && !landing->decided.load() && !shown.hasExpired())
            QThread::msleep(5);
        QThread::msleep(qint64(applySeconds * 1000));
    };
}

bool PasteboardInserter::canUndoLast() const
{
    return !Terminals::isTerminal(focusTarget());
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

bool PasteboardInserter::taken(const std::shared_ptr<std::atomic<bool>> &fetched,
                               const std::shared_ptr<Landing> &landing)
{
    if (!fetched || !fetched->load())
        return false;
    return !landing || !landing->decided.load() || landing->landed.load();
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
