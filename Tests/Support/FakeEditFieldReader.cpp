/*
 * Plays an application's text fields from a table of texts by name, a scripted focus and lists of
 * waiting reads and watches. A test changes this state through the setters while its readers ask
 * for the focus, texts and watches, so both sides take the same mutex. Held reads and watch
 * set-ups are unfinished promises that answerHeld and placeWatches finish later. Watches are
 * listed as weak pointers and last only as long as their holder keeps them.
 */
#include "FakeEditFieldReader.h"

#include <algorithm>

void FakeEditFieldReader::focus(const QString &field, const QString &after,
                                std::optional<QString> beforeCursor)
{
    std::lock_guard lock(m_mutex);
    // Each call makes a new handle, so focusing the same name twice gives different pointers;
    // reads and watches match fields by name.
    m_focus = Focus {std::make_shared<Named>(field), after, std::move(beforeCursor)};
}

void FakeEditFieldReader::loseFocus()
{
    std::lock_guard lock(m_mutex);
    m_focus.reset();
}

void FakeEditFieldReader::focusNothing()
{
    std::lock_guard lock(m_mutex);
    // A Focus without a field, unlike loseFocus, which leaves no Focus at all: look-ups can tell
    // the two apart.
    m_focus = Focus {};
}

void FakeEditFieldReader::missFocus(int count)
{
    std::lock_guard lock(m_mutex);
    m_missedFocus = count;
}

void FakeEditFieldReader::setText(const QString &field, std::optional<QString> text)
{
    std::lock_guard lock(m_mutex);
    m_texts.insert(field, text ? FieldText::of(*text) : FieldText {});
    // A watch its holder let go of fails to lock and is skipped. Setting the same text again still
    // counts as a change.
    for (const std::weak_ptr<Counted> &each : m_changeWatches)
        if (const auto watch = each.lock(); watch && watch->name == field)
            ++watch->changes;
}

void FakeEditFieldReader::setTextUnreported(const QString &field, const QString &text)
{
    std::lock_guard lock(m_mutex);
    m_texts.insert(field, FieldText::of(text));
}

void FakeEditFieldReader::reportChanges(bool report)
{
    std::lock_guard lock(m_mutex);
    m_reportingChanges = report;
}

std::shared_ptr<const EditFieldReader::Changes>
FakeEditFieldReader::watchChanges(std::shared_ptr<const Field> field)
{
    const auto *named = dynamic_cast<const Named *>(field.get());
    std::lock_guard lock(m_mutex);
    // Asked only when a watch is requested: watches given out earlier go on counting after
    // reporting is switched off.
    if (!named || !m_reportingChanges)
        return nullptr;
    auto watch = std::make_shared<Counted>();
    watch->name = named->name;
    m_changeWatches.append(watch);
    return watch;
}

void FakeEditFieldReader::setTooLong(const QString &field)
{
    std::lock_guard lock(m_mutex);
    m_texts.insert(field, FieldText {FieldText::Outcome::tooLong, {}});
}

void FakeEditFieldReader::setGone(const QString &field)
{
    std::lock_guard lock(m_mutex);
    m_texts.insert(field, FieldText {FieldText::Outcome::gone, {}});
}

void FakeEditFieldReader::failReads(int count)
{
    std::lock_guard lock(m_mutex);
    m_failing = count;
}

void FakeEditFieldReader::holdReads(bool hold)
{
    std::lock_guard lock(m_mutex);
    // Switching this off does not answer the reads already held; they wait for answerHeld.
    m_holding = hold;
}

void FakeEditFieldReader::answerHeld()
{
    QList<Held> held;
    QList<FieldText> answers;
    {
        std::lock_guard lock(m_mutex);
        held = std::exchange(m_held, {});
        for (const Held &read : held)
            answers.append(answer(read.name));
    }
    // Done after the lock is released: finishing a promise can run a continuation in this thread,
    // and one that calls back into this reader would deadlock on the mutex.
    for (qsizetype i = 0; i < held.size(); ++i) {
        held[i].promise->addResult(answers[i]);
        held[i].promise->finish();
    }
}

void FakeEditFieldReader::reportInserted(const QString &field, const QString &text)
{
    std::lock_guard lock(m_mutex);
    for (const std::weak_ptr<Watch> &each : m_watches)
        if (const auto watch = each.lock(); watch && watch->name == field) {
            // The watch's text has its own mutex because its text() locks only that one, not the
            // reader's.
            std::lock_guard guard(watch->mutex);
            watch->inserted += text;
        }
}

int FakeEditFieldReader::insertionWatches() const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_watches.cbegin(), m_watches.cend(),
                             [](const std::weak_ptr<Watch> &watch) { return !watch.expired(); }));
}

void FakeEditFieldReader::holdWatchSetUp(bool hold)
{
    std::lock_guard lock(m_mutex);
    m_holdingWatches = hold;
}

void FakeEditFieldReader::placeWatches()
{
    QList<std::shared_ptr<QPromise<void>>> settingUp;
    {
        std::lock_guard lock(m_mutex);
        settingUp = std::exchange(m_settingUp, {});
    }
    for (const auto &promise : settingUp)
        promise->finish();
}

std::shared_ptr<const EditFieldReader::Insertions>
FakeEditFieldReader::watchInsertions(std::shared_ptr<const Field> field)
{
    const auto *named = dynamic_cast<const Named *>(field.get());
    if (!named)
        return nullptr;
    auto watch = std::make_shared<Watch>();
    watch->name = named->name;
    std::lock_guard lock(m_mutex);
    // Without a hold, ready keeps its finished default and the watch is in place at once. A held
    // watch is still listed below, so insertions reported meanwhile reach it.
    if (m_holdingWatches) {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        watch->ready = promise->future();
        m_settingUp.append(promise);
    }
    m_watches.append(watch);
    return watch;
}

int FakeEditFieldReader::textReads() const
{
    std::lock_guard lock(m_mutex);
    return m_textReads;
}

QList<double> FakeEditFieldReader::timeouts() const
{
    std::lock_guard lock(m_mutex);
    return m_timeouts;
}

QFuture<std::optional<EditFieldReader::Focus>> FakeEditFieldReader::focusedField(Reading reading)
{
    std::lock_guard lock(m_mutex);
    if (m_missedFocus > 0) {
        --m_missedFocus;
        return QtFuture::makeReadyFuture(std::optional<Focus>());
    }
    // A caller that asked for the field alone gets no surrounding text, even when the test set
    // some.
    if (m_focus && reading == Reading::fieldOnly)
        return QtFuture::makeReadyFuture(std::optional(Focus {m_focus->field, {}, {}}));
    return QtFuture::makeReadyFuture(m_focus);
}

QFuture<EditFieldReader::FieldText> FakeEditFieldReader::text(std::shared_ptr<const Field> field,
                                                              double timeoutSeconds)
{
    std::lock_guard lock(m_mutex);
    ++m_textReads;
    m_timeouts.append(timeoutSeconds);
    const auto *named = dynamic_cast<const Named *>(field.get());
    const QString name = named ? named->name : QString();
    // Failing comes before holding: after failReads(1) and holdReads(true), the first read
    // finishes at once with a default FieldText and the second waits. Both are already counted
    // above.
    if (m_failing > 0) {
        --m_failing;
        return QtFuture::makeReadyFuture(FieldText {});
    }
    if (m_holding) {
        auto promise = std::make_shared<QPromise<FieldText>>();
        promise->start();
        m_held.append(Held {name, promise});
        return promise->future();
    }
    return QtFuture::makeReadyFuture(answer(name));
}

EditFieldReader::FieldText FakeEditFieldReader::answer(const QString &name) const
{
    return m_texts.value(name);
}
