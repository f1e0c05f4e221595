#pragma once

#include "Support/Json.h"

#include <QList>
#include <QString>
#include <optional>

// One piece of formatted output: prose, or one mathematical expression as LaTeX without
// delimiters.
struct Segment
{
    enum class Kind { text, math };

    Kind kind = Kind::text;
    QString value;

    static Segment text(QString value) { return {Kind::text, std::move(value)}; }
    static Segment math(QString latex) { return {Kind::math, std::move(latex)}; }

    bool isText() const { return kind == Kind::text; }
    bool isMath() const { return kind == Kind::math; }
    std::optional<QString> mathLatex() const
    {
        return isMath() ? std::optional<QString>(value) : std::nullopt;
    }

    bool operator==(const Segment &) const = default;
};

using Segments = QList<Segment>;

// {"text": {"_0": "Hello"}} or {"math": {"_0": "x^2"}}.
void to_json(Json &j, const Segment &segment);
void from_json(const Json &j, Segment &segment);
