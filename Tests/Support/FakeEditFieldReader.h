#pragma once

// A field reader for tests: named fields whose text a test sets between readings, and the field
// the next insertion finds focused. Every read answers at once (a finished future) and is
// counted, unless the test makes reads fail or holds them back as a stalled application does.
// Safe to use from several threads.

#include "Platform/EditFieldReader.h"

#include <QHash>
#include <QList>
#include <QPromise>
#include <atomic>
#include <mutex>

class FakeEditFieldReader : public EditFieldReader
{
public:
    // The field the next `focusedField` finds, with the text after its cursor and, when given,
    // the text before it.
    void focus(const QString &field, const QString &after = {},
               std::optional<QString> beforeCursor = std::nullopt);
    // No focused element from now on: the look-ups cannot tell (nothing answers).
    void loseFocus();
    // The application answers, but nothing where its keys go has the focus (a window without a
    // text field), from now on.
    void focusNothing();
    // The next `count` lookups of the focused element find none, as on a busy bus.
    void missFocus(int count);
    // The field's whole text; none makes it unreadable until it is set again.
    void setText(const QString &field, std::optional<QString> text);
    // The field is longer than any field worth fetching.
    void setTooLong(const QString &field);
    // The field answers that it is off screen, as one whose page or window went away.
    void setGone(const QString &field);
    // The next `count` text reads fail, as reads that time out on a busy machine.
    void failReads(int count);
    // While held, text reads wait; `answerHeld` answers them with the text the field has then.
    void holdReads(bool hold);
    void answerHeld();

    // The field reports `text` inserted into it to every watch of its insertions.
    void reportInserted(const QString &field, const QString &text);
    // Watches of insertions still held.
    int insertionWatches() const;
    // The field's text changes without a report to its watches of changes.
    void setTextUnreported(const QString &field, const QString &text);
    // From now on the fields report the changes of their text: every `setText` counts as one
    // change of that field for its watches of changes. Off: no watch of changes is given.
    void reportChanges(bool report);

    // While held, new watches of insertions are not yet in place (as the AT-SPI thread busy
    // elsewhere); `placeWatches` puts every one begun so far in place.
    void holdWatchSetUp(bool hold);
    void placeWatches();

    int textReads() const;
    // The time-out asked for by each text read, in order.
    QList<double> timeouts() const;

    QFuture<std::optional<Focus>> focusedField(Reading reading) override;
    QFuture<FieldText> text(std::shared_ptr<const Field> field, double timeoutSeconds) override;
    std::shared_ptr<const Insertions> watchInsertions(std::shared_ptr<const Field> field) override;
    std::shared_ptr<const Changes> watchChanges(std::shared_ptr<const Field> field) override;

private:
    struct Named : Field
    {
        explicit Named(QString name) : name(std::move(name)) { }
        QString name;
    };
    struct Watch : Insertions
    {
        QString text() const override
        {
            std::lock_guard lock(mutex);
            return inserted;
        }
        QFuture<void> inPlace() const override { return ready; }
        QString name;
        QFuture<void> ready = QtFuture::makeReadyFuture();
        mutable std::mutex mutex;
        QString inserted;
    };
    struct Counted : Changes
    {
        quint64 count() const override { return changes.load(); }
        QString name;
        std::atomic<quint64> changes = 0;
    };
    struct Held
    {
        QString name;
        std::shared_ptr<QPromise<FieldText>> promise;
    };

    FieldText answer(const QString &name) const;

    mutable std::mutex m_mutex;
    std::optional<Focus> m_focus;
    int m_missedFocus = 0;
    QHash<QString, FieldText> m_texts;
    int m_failing = 0;
    bool m_holding = false;
    QList<Held> m_held;
    QList<std::weak_ptr<Watch>> m_watches;
    bool m_holdingWatches = false;
    bool m_reportingChanges = false;
    QList<std::weak_ptr<Counted>> m_changeWatches;
    QList<std::shared_ptr<QPromise<void>>> m_settingUp;
    int m_textReads = 0;
    QList<double> m_timeouts;
};
