#pragma once

// The reads the edit watcher makes of another application's text field. The watcher holds a
// field only as an opaque handle: the reader alone knows what it refers to (the AT-SPI reader
// keeps the element on the AT-SPI thread). Reads run where the reader decides and are handed
// back as futures, so the watcher never blocks the thread it runs on. Nothing here fails: a
// read that fails or times out gives nothing.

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
        // cursor or the selection; empty when there are none or they cannot be read.
        QString after;
    };

    // Characters read after the cursor.
    static constexpr int afterLimit = 64;
    // Fields longer than this (in the accessibility API's own units) are not read.
    static constexpr int longestField = 200000;
    // Bounds each accessibility call of the reads (seconds).
    static constexpr double timeout = 0.15;

    virtual ~EditFieldReader() = default;

    // The element with the keyboard focus in the frontmost application; none when there is no
    // frontmost application or no focused element.
    virtual QFuture<std::optional<Focus>> focusedField() = 0;
    // The field's whole text; none when it is longer than `longestField` or unreadable.
    virtual QFuture<std::optional<QString>> text(std::shared_ptr<const Field> field) = 0;
};
