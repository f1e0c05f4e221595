#include "AtSpiEditWatcher.h"

#include "Learning/EditLearning.h"
#include "Learning/EditedRegion.h"
#include "Platform/AtSpiFieldReader.h"
#include "Support/AsyncJob.h"
#include "Support/AsyncWait.h"
#include "Support/Logging.h"
#include "Support/Text.h"

#include <QSet>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>
#include <variant>

namespace {

// The watcher's steps, in debug lines only: the end-to-end tests wait for them.
Q_LOGGING_CATEGORY(lcWatch, "parlo.learning.watch", QtInfoMsg)

using FieldText = EditFieldReader::FieldText;

// One form of a text, read the same in successive readings: the edited region, or a field in
// which the region cannot be found.
struct Run
{
    QString text;
    double since = 0; // clock seconds of the first reading of the run
    int readings = 0; // readings of this form since then; 0 once a reading failed
};

struct Watched
{
    std::shared_ptr<const EditFieldReader::Field> element;
    QString original;
    QString before;
    QString after;
    qint64 generation = 0;
    std::optional<Run> seen; // the edit found at the last readings
};

// One reading of the field.
struct Edited
{
    QString text;
};
struct Unchanged
{ };
struct Unfound // read, but the insertion cannot be found in it
{ };
struct Unreadable // the read failed or timed out
{ };
struct TooLong
{ };
struct Gone // off screen: nobody edits it any more
{ };
using Look = std::variant<Edited, Unchanged, Unfound, Unreadable, TooLong, Gone>;

Look look(const Watched &watched, const FieldText &field)
{
    switch (field.outcome) {
    case FieldText::Outcome::tooLong:
        return TooLong {};
    case FieldText::Outcome::unreadable:
        return Unreadable {};
    case FieldText::Outcome::gone:
        return Gone {};
    case FieldText::Outcome::read:
        break;
    }
    const auto region
        = EditedRegion::find(field.text, watched.before, watched.after, watched.original);
    if (!region)
        return Unfound {};
    if (*region == Text::trimmed(watched.original))
        return Unchanged {};
    return Edited {*region};
}

// A correction that only removes words teaches nothing new, so it is never reported early.
bool hasNewWord(const QString &now, const QString &original)
{
    const QStringList known = EditLearning::words(original);
    const QSet<QString> before(known.cbegin(), known.cend());
    const QStringList words = EditLearning::words(now);
    return std::any_of(words.cbegin(), words.cend(),
                       [&](const QString &word) { return !before.contains(word); });
}

// Whether a form has stayed the same for `settle` seconds, over as many readings as that time
// holds. On a busy machine an application can stall between two readings and answer the next
// one before it has caught up with the keys the user pressed meanwhile: the time alone does not
// show that the user has stopped typing.
bool steady(const Run &run, double now, double settle, double poll)
{
    const double readings = poll > 0 ? std::min(std::ceil(settle / poll - 1e-9), 1000.0) : 0.0;
    return run.readings > 0 && now - run.since >= settle && run.readings >= 1 + int(readings);
}

// The next reading of the same form extends its run; a new form starts one.
Run extended(const std::optional<Run> &run, const QString &text, double now)
{
    if (run && run->text == text && run->readings > 0)
        return Run {text, run->since, run->readings + 1};
    return Run {text, now, 1};
}

// Whether the cursor, as the focus lookup found it, still stands right after the insertion. On a
// busy machine the lookup can come after the user has moved it to make a fix; what follows it
// then is not what followed the insertion.
bool cursorAfterInsertion(const EditFieldReader::Focus &focus, const QString &inserted)
{
    if (!focus.beforeCursor)
        return true;
    const QString seen = focus.beforeCursor->simplified();
    const QString text = inserted.simplified();
    if (text.isEmpty())
        return true;
    // The characters read before the cursor are bounded and may hold only the insertion's end.
    return seen.size() >= text.size() ? seen.endsWith(text)
                                      : !seen.isEmpty() && text.endsWith(seen);
}

// The reader's answer, or an unreadable field when the read failed in a way it did not report.
FieldText resultOf(QFuture<FieldText> future)
{
    try {
        return future.result();
    } catch (...) {
        Logging::warnGivenUp(lcPlatform(), "Reading the edited field failed");
        return {};
    }
}

// The readings of one watch. Where the field reports the changes of its text, a reading with no
// change reported since the last one is that one again: the field is read afresh only after a
// report, and every `quietReadSeconds` in case one went missing.
struct Readings
{
    std::shared_ptr<const EditFieldReader::Changes> changes;
    std::optional<FieldText> last; // the last reading, when it read the text
    quint64 changesAtLast = 0;
    double lastAt = 0;

    bool needsRead(double now) const
    {
        return !changes || !last || changes->count() != changesAtLast
            || now - lastAt >= AtSpiEditWatcher::quietReadSeconds;
    }
    // Counted before the read: a change reported while it runs is read next time.
    void reading(double now)
    {
        if (changes)
            changesAtLast = changes->count();
        lastAt = now;
    }
    void read(const FieldText &field)
    {
        last = field.outcome == FieldText::Outcome::read ? std::optional(field) : std::nullopt;
    }
};

} // namespace

struct AtSpiEditWatcher::State
{
    State(std::shared_ptr<EditFieldReader> reader, std::shared_ptr<Clock> clock)
        : reader(std::move(reader)), clock(std::move(clock))
    { }

    const std::shared_ptr<EditFieldReader> reader;
    const std::shared_ptr<Clock> clock;

    std::mutex lock; // guards `watched`, `generation`, `requests`, `onEdit` and `onLost`
    std::optional<Watched> watched;
    qint64 generation = 0;
    // Insertions and takes so far: a focus lookup still under way when a newer one of these
    // came starts no watch.
    qint64 requests = 0;
    EditCallback onEdit;
    std::function<void()> onLost;

    std::atomic<double> pollSeconds = 0.4;
    std::atomic<double> watchSeconds = 90;
    std::atomic<double> settleSeconds = 2.5;

    qint64 request()
    {
        std::lock_guard guard(lock);
        return ++requests;
    }

    // The record of watch `g`, when it is still the current one.
    std::optional<Watched> current(qint64 g)
    {
        std::lock_guard guard(lock);
        if (watched && watched->generation == g)
            return watched;
        return std::nullopt;
    }

    void setSeen(qint64 g, std::optional<Run> seen)
    {
        std::lock_guard guard(lock);
        if (watched && watched->generation == g)
            watched->seen = std::move(seen);
    }

    // After a failed reading the edit seen is kept, but its settle time starts again.
    void breakRun(qint64 g)
    {
        std::lock_guard guard(lock);
        if (watched && watched->generation == g && watched->seen)
            watched->seen->readings = 0;
    }

    // Ends watch `g`, handing its last seen edit to `onEdit`; a newer watch is left alone.
    // Gives whether an edit was handed on.
    bool report(qint64 g)
    {
        std::optional<Watched> taken;
        EditCallback callback;
        {
            std::lock_guard guard(lock);
            if (watched && watched->generation == g)
                taken = std::exchange(watched, std::nullopt);
            callback = onEdit;
        }
        if (!taken || !taken->seen)
            return false;
        if (callback)
            callback(taken->original, taken->seen->text);
        return true;
    }

    // Ends watch `g` for a field that can no longer be followed, saying why. Gives whether it
    // ended before any edit was read.
    bool giveUp(qint64 g, const char *reason)
    {
        if (!current(g))
            return false;
        if (report(g)) {
            qCWarning(lcLearning, "edit watcher: %s; the watch ends with the edit read last",
                      reason);
            return false;
        }
        qCWarning(lcLearning, "edit watcher: %s; the watch ends before any edit was read", reason);
        return true;
    }

    // Ends watch `g` for a field that stopped answering: with no edit read at all, whatever
    // the user changed there teaches nothing, and they are told.
    void loseTrack(qint64 g, const char *reason)
    {
        if (!giveUp(g, reason))
            return;
        std::function<void()> lost;
        {
            std::lock_guard guard(lock);
            lost = onLost;
        }
        if (lost)
            lost();
    }

    // Finds the focused field, replaces the watch with one of it and polls it. The task holds
    // the state weakly: it ends at its next step once the watcher is gone.
    static QCoro::Task<> start(std::weak_ptr<State> weak, QString inserted, QString before,
                               qint64 request, CancelToken token)
    {
        std::shared_ptr<Clock> clock;
        if (const auto state = weak.lock())
            clock = state->clock;
        else
            co_return;
        // A busy accessibility bus can miss a lookup that succeeds a moment later.
        std::optional<EditFieldReader::Focus> focus;
        for (int attempt = 0; attempt < focusAttempts && !(focus && focus->field); ++attempt) {
            if (attempt > 0) {
                double poll = 0;
                if (const auto state = weak.lock())
                    poll = state->pollSeconds;
                else
                    co_return;
                co_await Async::sleep(poll, token, clock);
            }
            QFuture<std::optional<EditFieldReader::Focus>> reading;
            if (const auto state = weak.lock())
                reading = state->reader->focusedField(EditFieldReader::Reading::withCursorText);
            else
                co_return;
            try {
                focus = co_await Async::wait(std::move(reading), token);
            } catch (const Cancelled &) {
                throw;
            } catch (...) {
                Logging::warnGivenUp(lcPlatform(), "The focused field was not found");
                focus.reset();
            }
        }
        qint64 generation = 0;
        if (const auto state = weak.lock()) {
            std::lock_guard guard(state->lock);
            // A newer insertion or a take has come meanwhile.
            if (state->requests != request)
                co_return;
            if (!focus || !focus->field) {
                qCInfo(lcLearning,
                       "edit watcher: no focused field could be read after the insertion; it "
                       "is not watched");
                co_return;
            }
            QString after = focus->after;
            if (!cursorAfterInsertion(*focus, inserted)) {
                qCDebug(lcLearning,
                        "edit watcher: the cursor has moved since the insertion; "
                        "the text after it is not known");
                after.clear();
            }
            generation = ++state->generation;
            state->watched = Watched {focus->field,     inserted,   before,
                                      std::move(after), generation, std::nullopt};
            qCDebug(lcWatch, "the field the text went into is watched");
        } else {
            co_return;
        }
        co_await watch(std::move(weak), generation, std::move(token));
    }

    // What a watch has learnt from its readings so far.
    struct Progress
    {
        int failures = 0; // readings in a row that failed
        double timeout = EditFieldReader::timeout;
        std::optional<Run> unfound; // the field while the insertion cannot be found in it
        bool read = false; // the field has been read as the insertion left it
    };

    // Weighs one reading of watch `g` made at `now`. Gives whether the watch goes on.
    bool weigh(qint64 g, const Watched &copy, const FieldText &field, const Look &seen, double now,
               double poll, Progress &progress)
    {
        if (std::holds_alternative<TooLong>(seen)) {
            giveUp(g, "the field is too long to read");
            return false;
        }
        // A field that went with its page or window was not edited after it went: the
        // watch ends without a word to the user.
        if (std::holds_alternative<Gone>(seen)) {
            giveUp(g, "the field is no longer on screen");
            return false;
        }
        if (std::holds_alternative<Unreadable>(seen)) {
            // A busy machine delays an answer past the time-out now and then: ask again,
            // with more time. A field that never answers again is given up.
            ++progress.failures;
            progress.timeout = std::min(progress.timeout * 2, longestReadTimeout);
            breakRun(g);
            progress.unfound.reset();
            if (progress.failures >= unreadableLimit) {
                loseTrack(g, "the field did not answer several readings in a row");
                return false;
            }
            qCDebug(lcWatch, "a reading of the field failed; reading again");
            return true;
        }
        // An application that has stopped answering now and then gives an empty text
        // without an error in place of a time-out: an empty field does not end a run of
        // failed readings.
        if (!field.text.isEmpty()) {
            progress.failures = 0;
            progress.timeout = EditFieldReader::timeout;
        }
        if (std::holds_alternative<Unfound>(seen)) {
            // While the user is still typing, the insertion can be out of sight for a
            // moment (its words deleted before the new ones are typed); only a field that
            // has stopped changing without it has lost it.
            progress.unfound = extended(progress.unfound, field.text, now);
            if (steady(*progress.unfound, now, settleSeconds, poll)) {
                giveUp(g, "the inserted text can no longer be found in the field");
                return false;
            }
            return true;
        }
        progress.unfound.reset();
        if (std::holds_alternative<Unchanged>(seen)) {
            if (!std::exchange(progress.read, true))
                qCDebug(lcWatch, "the field was read as the insertion left it");
            setSeen(g, std::nullopt);
            return true;
        }
        const QString &edited = std::get<Edited>(seen).text;
        const Run run = extended(copy.seen, edited, now);
        setSeen(g, run);
        // Each new form of the text starts the settle time again.
        if (run.readings > 1 && hasNewWord(edited, copy.original)
            && steady(run, now, settleSeconds, poll)) {
            report(g);
            return false;
        }
        return true;
    }

    static QCoro::Task<> watch(std::weak_ptr<State> weak, qint64 g, CancelToken token)
    {
        std::shared_ptr<Clock> clock;
        if (const auto state = weak.lock())
            clock = state->clock;
        else
            co_return;
        const double started = clock->now();
        Progress progress;
        Readings readings;
        if (const auto state = weak.lock()) {
            if (const std::optional<Watched> copy = state->current(g))
                readings.changes = state->reader->watchChanges(copy->element);
        }
        for (;;) {
            double poll = 0;
            if (const auto state = weak.lock()) {
                if (clock->now() - started >= state->watchSeconds)
                    break;
                poll = state->pollSeconds;
            } else {
                co_return;
            }
            co_await Async::sleep(poll, token, clock);

            std::optional<Watched> copy;
            QFuture<FieldText> reading;
            const bool fresh = readings.needsRead(clock->now());
            if (const auto state = weak.lock()) {
                // A newer insertion or takeEdit has taken over.
                copy = state->current(g);
                if (!copy)
                    co_return;
                if (fresh) {
                    readings.reading(clock->now());
                    reading = state->reader->text(copy->element, progress.timeout);
                }
            } else {
                co_return;
            }
            FieldText field = readings.last.value_or(FieldText {});
            if (fresh) {
                try {
                    field = co_await Async::wait(std::move(reading), token);
                } catch (const Cancelled &) {
                    throw;
                } catch (...) {
                    Logging::warnGivenUp(lcPlatform(), "The edited field was not read");
                    field = {};
                }
                readings.read(field);
            }
            const Look seen = look(*copy, field);
            const auto state = weak.lock();
            if (!state)
                co_return;
            if (!state->weigh(g, *copy, field, seen, clock->now(), poll, progress))
                co_return;
        }
        if (const auto state = weak.lock())
            state->report(g);
    }
};

AtSpiEditWatcher::AtSpiEditWatcher()
    : AtSpiEditWatcher(std::make_shared<AtSpiFieldReader>(), Clock::real())
{ }

AtSpiEditWatcher::AtSpiEditWatcher(std::shared_ptr<EditFieldReader> reader,
                                   std::shared_ptr<Clock> clock)
    : m(std::make_shared<State>(std::move(reader), std::move(clock)))
{ }

AtSpiEditWatcher::~AtSpiEditWatcher()
{
    m_stop.cancel();
}

void AtSpiEditWatcher::didInsert(const QString &inserted, const QString &textBefore)
{
    Async::detach(State::start(m, inserted, textBefore, m->request(), m_stop.token()));
}

std::optional<WatchedEdit> AtSpiEditWatcher::takeEdit()
{
    std::optional<Watched> taken;
    {
        std::lock_guard guard(m->lock);
        taken = std::exchange(m->watched, std::nullopt);
        // A focus lookup still under way starts no watch after this.
        ++m->requests;
    }
    if (!taken)
        return std::nullopt;
    // The watch task finds no record at its next reading and ends without a report.
    const Look now = look(*taken, resultOf(m->reader->text(taken->element)));
    if (const auto *edited = std::get_if<Edited>(&now))
        return WatchedEdit {taken->original, edited->text};
    if (taken->seen)
        return WatchedEdit {taken->original, taken->seen->text};
    return std::nullopt;
}

void AtSpiEditWatcher::fieldClosed()
{
    qint64 g = 0;
    {
        std::lock_guard guard(m->lock);
        // A focus lookup still under way would find the field's ruins.
        ++m->requests;
        if (!m->watched)
            return;
        g = m->watched->generation;
    }
    // Its readings would fail from now on as a stopped application's do: the watch ends first.
    m->giveUp(g, "the field was closed with its window");
}

AtSpiEditWatcher::EditCallback AtSpiEditWatcher::onEdit() const
{
    std::lock_guard guard(m->lock);
    return m->onEdit;
}

void AtSpiEditWatcher::setOnEdit(EditCallback callback)
{
    std::lock_guard guard(m->lock);
    m->onEdit = std::move(callback);
}

void AtSpiEditWatcher::setOnLost(std::function<void()> lost)
{
    std::lock_guard guard(m->lock);
    m->onLost = std::move(lost);
}

double AtSpiEditWatcher::pollSeconds() const
{
    return m->pollSeconds;
}
void AtSpiEditWatcher::setPollSeconds(double seconds)
{
    m->pollSeconds = seconds;
}
double AtSpiEditWatcher::watchSeconds() const
{
    return m->watchSeconds;
}
void AtSpiEditWatcher::setWatchSeconds(double seconds)
{
    m->watchSeconds = seconds;
}
double AtSpiEditWatcher::settleSeconds() const
{
    return m->settleSeconds;
}
void AtSpiEditWatcher::setSettleSeconds(double seconds)
{
    m->settleSeconds = seconds;
}
