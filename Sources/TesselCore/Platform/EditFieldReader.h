#pragma once

// The reads the edit watcher makes of another application's text field. The watcher holds a
// field only as an opaque handle: the reader alone knows what it refers to (the AT-SPI reader
// keeps the element on the AT-SPI thread). Reads run where the reader decides and are handed
// back as futures, so the watcher never blocks the thread it runs on. Nothing here fails: a
// focus that cannot be found gives nothing, and a text read says why it gave no text.

#include <QFuture>
#include <QString>
#include <memory>
#include <optional>

class EditFieldReader
{
public:
    // A field of another application, as the reader found it. Drop it on any thread.
    class Field
    {
    public:
        virtual ~Field() = default;
    };

    struct Focus
    {
        std::shared_ptr<const Field> field;
        // Up to `afterLimit` characters (as the accessibility API counts them) that follow the
        // cursor or the selection; empty when there are none, they cannot be read or were not
        // asked for.
        QString after;
        // Up to `afterLimit` characters that precede the cursor or the selection; none when they
        // were not read. They show whether the cursor still stands right after the insertion.
        std::optional<QString> beforeCursor;
    };

    // What a look-up of the focus reads besides the field: each read is a call into the
    // application, which a paste waits for.
    enum class Reading { fieldOnly, withCursorText };

    // One reading of a field's text.
    struct FieldText
    {
        enum class Outcome {
            read,
            tooLong, // longer than `longestField`: not fetched
            unreadable, // the read failed or timed out; a later one may succeed
            gone, // the field answered but is off screen: its page or window went away
        };
        Outcome outcome = Outcome::unreadable;
        QString text; // the whole text, when read

        static FieldText of(QString text) { return {Outcome::read, std::move(text)}; }
    };

    // The text a field reported inserted into it while it was watched, in order. Read on any
    // thread; the watch ends when the last holder drops it.
    class Insertions
    {
    public:
        virtual ~Insertions() = default;
        virtual QString text() const = 0;
        // Finished once the watch is in place: an insertion made after that is noted.
        virtual QFuture<void> inPlace() const { return QtFuture::makeReadyFuture(); }
    };

    // How many changes of its text (insertions, deletions) a field reported while it was
    // watched. Read on any thread; the watch ends when the last holder drops it.
    class Changes
    {
    public:
        virtual ~Changes() = default;
        virtual quint64 count() const = 0;
    };

    // Characters read after the cursor.
    static constexpr int afterLimit = 64;
    // Fields longer than this (in the accessibility API's own units) are not read.
    static constexpr int longestField = 200000;
    // Bounds each accessibility call of the reads (seconds), unless a text read is given more.
    static constexpr double timeout = 0.15;

    virtual ~EditFieldReader() = default;

    // The element with the keyboard focus in the frontmost application. A focus without a
    // field: the application answered, and nothing where its keys go has the focus (a window
    // without a text field). None: it cannot be told (no frontmost application, or one that
    // does not answer). The text around the cursor is read `withCursorText` only.
    virtual QFuture<std::optional<Focus>> focusedField(Reading reading) = 0;
    // The field's whole text, each accessibility call bounded by `timeoutSeconds`.
    virtual QFuture<FieldText> text(std::shared_ptr<const Field> field,
                                    double timeoutSeconds = timeout)
        = 0;
    // Begins noting what the field reports inserted into it; none where the reader is not told
    // of insertions. Begun before the insertion it should see: the application hears of the
    // watch a moment later. An insertion taken back at once still shows here.
    virtual std::shared_ptr<const Insertions> watchInsertions(std::shared_ptr<const Field> field)
    {
        Q_UNUSED(field);
        return nullptr;
    }
    // Begins counting the changes the field reports of its text; none where the reader is not
    // told of them. A change made before the watch is in place may be missed.
    virtual std::shared_ptr<const Changes> watchChanges(std::shared_ptr<const Field> field)
    {
        Q_UNUSED(field);
        return nullptr;
    }
};
