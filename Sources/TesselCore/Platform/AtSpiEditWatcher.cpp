#include "AtSpiEditWatcher.h"

#include "Learning/EditLearning.h"
#include "Learning/EditedRegion.h"
#include "Platform/AtSpiFieldReader.h"
#include "Support/AsyncJob.h"
#include "Support/AsyncWait.h"
#include "Support/Logging.h"
#include "Support/Text.h"

#include <QSet>
#include <atomic>
#include <mutex>
#include <variant>

namespace {

struct Seen
{
    QString text;
    double at; // when it was first read in this form (clock seconds)
};

struct Watched
{
    std::shared_ptr<const EditFieldReader::Field> element;
    QString original;
    QString before;
    QString after;
    qint64 generation = 0;
    std::optional<Seen> seen;
};

// One reading of the field.
struct Edited
{
    QString text;
};
struct Unchanged
{ };
struct Lost
{ };
using Look = std::variant<Edited, Unchanged, Lost>;

Look look(const Watched &watched, const std::optional<QString> &value)
{
    if (!value)
        return Lost {};
    const auto region = EditedRegion::find(*value, watched.before, watched.after, watched.original);
    if (!region)
        return Lost {};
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

// The reader's answer, or nothing when the read failed in a way it did not report.
template<typename T> std::optional<T> resultOf(QFuture<std::optional<T>> future)
{
    try {
        return future.result();
    } catch (...) {
        Logging::warnGivenUp(lcPlatform(), "Reading the edited field failed");
        return std::nullopt;
    }
}

} // namespace

struct AtSpiEditWatcher::State
{
    State(std::shared_ptr<EditFieldReader> reader, std::shared_ptr<Clock> clock)
        : reader(std::move(reader)), clock(std::move(clock))
    { }

    const std::shared_ptr<EditFieldReader> reader;
    const std::shared_ptr<Clock> clock;

    std::mutex lock; // guards `watched`, `generation` and `onEdit`
    std::optional<Watched> watched;
    qint64 generation = 0;
    EditCallback onEdit;

    std::atomic<double> pollSeconds = 0.4;
    std::atomic<double> watchSeconds = 90;
    std::atomic<double> settleSeconds = 2.5;

    // The record of watch `g`, when it is still the current one.
    std::optional<Watched> current(qint64 g)
    {
        std::lock_guard guard(lock);
        if (watched && watched->generation == g)
            return watched;
        return std::nullopt;
    }

    void setSeen(qint64 g, std::optional<Seen> seen)
    {
        std::lock_guard guard(lock);
        if (watched && watched->generation == g)
            watched->seen = std::move(seen);
    }

    // Ends watch `g`, handing its last seen edit to `onEdit`; a newer watch is left alone.
    void report(qint64 g)
    {
        std::optional<Watched> taken;
        EditCallback callback;
        {
            std::lock_guard guard(lock);
            if (watched && watched->generation == g)
                taken = std::exchange(watched, std::nullopt);
            callback = onEdit;
        }
        if (taken && taken->seen && callback)
            callback(taken->original, taken->seen->text);
    }

    // Finds the focused field, replaces the watch with one of it and polls it. The task holds
    // the state weakly: it ends at its next step once the watcher is gone.
    static QCoro::Task<> start(std::weak_ptr<State> weak, QString inserted, QString before,
                               CancelToken token)
    {
        QFuture<std::optional<EditFieldReader::Focus>> reading;
        if (const auto state = weak.lock())
            reading = state->reader->focusedField();
        else
            co_return;
        const std::optional<EditFieldReader::Focus> focus
            = co_await Async::wait(std::move(reading), token);
        if (!focus || !focus->field)
            co_return;
        qint64 generation = 0;
        if (const auto state = weak.lock()) {
            std::lock_guard guard(state->lock);
            generation = ++state->generation;
            state->watched
                = Watched {focus->field, inserted, before, focus->after, generation, std::nullopt};
        } else {
            co_return;
        }
        co_await watch(std::move(weak), generation, std::move(token));
    }

    static QCoro::Task<> watch(std::weak_ptr<State> weak, qint64 g, CancelToken token)
    {
        std::shared_ptr<Clock> clock;
        if (const auto state = weak.lock())
            clock = state->clock;
        else
            co_return;
        const double started = clock->now();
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
            QFuture<std::optional<QString>> reading;
            if (const auto state = weak.lock()) {
                // A newer insertion or takeEdit has taken over.
                copy = state->current(g);
                if (!copy)
                    co_return;
                reading = state->reader->text(copy->element);
            } else {
                co_return;
            }
            const std::optional<QString> value = co_await Async::wait(std::move(reading), token);
            const Look seen = look(*copy, value);
            const auto state = weak.lock();
            if (!state)
                co_return;

            if (std::holds_alternative<Lost>(seen)) {
                state->report(g);
                co_return;
            }
            if (std::holds_alternative<Unchanged>(seen)) {
                state->setSeen(g, std::nullopt);
                continue;
            }
            const QString &now = std::get<Edited>(seen).text;
            if (copy->seen && copy->seen->text == now) {
                if (hasNewWord(now, copy->original)
                    && clock->now() - copy->seen->at >= state->settleSeconds) {
                    state->report(g);
                    co_return;
                }
                continue;
            }
            // Each new form of the text starts the settle time again.
            state->setSeen(g, Seen {now, clock->now()});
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
    Async::detach(State::start(m, inserted, textBefore, m_stop.token()));
}

std::optional<WatchedEdit> AtSpiEditWatcher::takeEdit()
{
    std::optional<Watched> taken;
    {
        std::lock_guard guard(m->lock);
        taken = std::exchange(m->watched, std::nullopt);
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
