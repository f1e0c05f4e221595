#pragma once

// A field reader for tests: named fields whose text a test sets between readings, and the field
// the next insertion finds focused. Every read answers at once (a finished future) and is
// counted. Safe to use from several threads.

#include "Platform/EditFieldReader.h"

#include <QHash>
#include <mutex>

class FakeEditFieldReader : public EditFieldReader
{
public:
    // The field the next `focusedField` finds, with the text after its cursor.
    void focus(const QString &field, const QString &after = {});
    // No focused element from now on.
    void loseFocus();
    // The field's whole text; none makes it unreadable.
    void setText(const QString &field, std::optional<QString> text);

    int textReads() const;

    QFuture<std::optional<Focus>> focusedField() override;
    QFuture<std::optional<QString>> text(std::shared_ptr<const Field> field) override;

private:
    struct Named : Field
    {
        explicit Named(QString name) : name(std::move(name)) { }
        QString name;
    };

    mutable std::mutex m_mutex;
    std::optional<Focus> m_focus;
    QHash<QString, std::optional<QString>> m_texts;
    int m_textReads = 0;
};
