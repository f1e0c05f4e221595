#include "PasteboardInserter.h"

#include "Support/Deadline.h"
#include "Support/Logging.h"

#include <algorithm>

// Whether a paste arrived: fetched by the target, and where its field can be read, shown there.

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

bool PasteboardInserter::taken(const std::shared_ptr<std::atomic<bool>> &fetched,
                               const std::shared_ptr<Landing> &landing)
{
    if (!fetched || !fetched->load())
        return false;
    return !landing || !landing->decided.load() || landing->landed.load();
}
