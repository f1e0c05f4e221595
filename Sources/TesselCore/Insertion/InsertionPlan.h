#pragma once

#include "Insertion/KeyAction.h"

#include <QList>
#include <QString>
#include <optional>
#include <variant>

// One step of an insertion plan, performed in order by the inserter.
class InsertionStep
{
public:
    enum class Kind { paste, keys, pasteImage };

    struct Paste
    {
        QString text; // put on the clipboard as plain text and pasted
        bool operator==(const Paste &) const = default;
    };
    struct Keys
    {
        KeyActions actions; // typed as synthetic keyboard events
        // What the keys type, as text for the clipboard where they could not be typed (a
        // formula's LaTeX between dollars); empty: the text of the actions. Not part of what is
        // typed, so two steps that type the same keys are equal.
        QString source = {};
        bool operator==(const Keys &other) const { return actions == other.actions; }
    };
    struct PasteImage
    {
        QString latex; // rendered as a formula image and pasted
        bool display = false;
        bool operator==(const PasteImage &) const = default;
    };
    using Payload = std::variant<Paste, Keys, PasteImage>;

    template<typename T>
    requires std::is_constructible_v<Payload, T> InsertionStep(T &&payload)
        : m_payload(std::forward<T>(payload))
    { }

    static InsertionStep paste(QString text) { return Paste {std::move(text)}; }
    static InsertionStep keys(KeyActions actions, QString source = {})
    {
        return Keys {std::move(actions), std::move(source)};
    }
    static InsertionStep pasteImage(QString latex, bool display)
    {
        return PasteImage {std::move(latex), display};
    }

    Kind kind() const { return Kind(m_payload.index()); }
    const Payload &payload() const { return m_payload; }
    template<typename T> const T *as() const { return std::get_if<T>(&m_payload); }

    // The step as text, as it would be pasted where it cannot be made: a paste's text, the
    // keys' source (or the text they type), a formula image's LaTeX between dollars.
    QString text() const;

    bool operator==(const InsertionStep &) const = default;

private:
    Payload m_payload;
};

// What the inserter performs for one result: the steps, the whole result as one text, an
// optional sentence for the user, and whether the user's clipboard is put back afterwards.
struct InsertionPlan
{
    QList<InsertionStep> steps;
    QString summary;
    std::optional<QString> note = std::nullopt;
    bool restoresClipboard = true;

    // One paste of the text, which is also the summary.
    static InsertionPlan pasting(const QString &text, std::optional<QString> note = std::nullopt)
    {
        return InsertionPlan {{InsertionStep::paste(text)}, text, std::move(note), true};
    }

    // The steps from `first` on as one text, for the clipboard when they were not made.
    QString textFrom(qsizetype first) const;

    bool operator==(const InsertionPlan &) const = default;
};

// A readable form for test failures and debugging, e.g. `paste("Let")`, `keys([text(" ")])`.
QString describe(const InsertionStep &step);
QString describe(const InsertionPlan &plan);
