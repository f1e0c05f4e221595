#pragma once

#include "Formatting/Delimiters.h"

#include <QString>
#include <variant>

// How a destination takes a result.
class InsertionMethod
{
public:
    enum class Kind { paste, blocked, pasteMathML, googleDocsEquation, pasteReadable };

    // Paste the result as text, mathematics wrapped in these delimiters.
    struct Paste
    {
        Delimiters delimiters;
        bool operator==(const Paste &) const = default;
    };
    // Insertion is off; the reason is a complete sentence for the user.
    struct Blocked
    {
        QString reason;
        bool operator==(const Blocked &) const = default;
    };
    struct PasteMathML
    {
        bool operator==(const PasteMathML &) const = default;
    };
    struct GoogleDocsEquation
    {
        bool operator==(const GoogleDocsEquation &) const = default;
    };
    struct PasteReadable
    {
        bool operator==(const PasteReadable &) const = default;
    };
    using Payload = std::variant<Paste, Blocked, PasteMathML, GoogleDocsEquation, PasteReadable>;

    template<typename T>
    requires std::is_constructible_v<Payload, T> InsertionMethod(T &&payload)
        : m_payload(std::forward<T>(payload))
    { }

    static InsertionMethod paste(Delimiters delimiters) { return Paste {std::move(delimiters)}; }
    static InsertionMethod blocked(QString reason) { return Blocked {std::move(reason)}; }
    static InsertionMethod pasteMathML() { return PasteMathML {}; }
    static InsertionMethod googleDocsEquation() { return GoogleDocsEquation {}; }
    static InsertionMethod pasteReadable() { return PasteReadable {}; }

    Kind kind() const { return Kind(m_payload.index()); }
    const Payload &payload() const { return m_payload; }
    template<typename T> const T *as() const { return std::get_if<T>(&m_payload); }

    bool operator==(const InsertionMethod &) const = default;

private:
    Payload m_payload;
};

// A readable form for test failures and debugging, e.g. `paste("$", "$", "$$", "$$")`.
QString describe(const InsertionMethod &method);
