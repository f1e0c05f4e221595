#include "PasteboardInserter.h"

#include "Platform/AtSpiFieldReader.h"
#include "Platform/MathImageClient.h"
#include "Support/Deadline.h"
#include "Support/Logging.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QThread>
#include <algorithm>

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
