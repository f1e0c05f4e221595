#pragma once

#include "DictationMode.h"
#include "Segment.h"

#include <QString>

// The result editor's text: prose as it stands with each formula between "$" and "$", or a
// whole equation between "$$" and "$$". A dollar sign of the prose is written "\$" so that the
// text reads back as the same result.
namespace EditableResult {

QString text(const Segments &segments, DictationMode mode);

struct Parsed
{
    Segments segments;
    DictationMode mode = DictationMode::dictate;
    bool operator==(const Parsed &) const = default;
};

// Unescaped "$" and "$$" delimit mathematics; "\$" is a literal dollar, never a delimiter.
Parsed parse(const QString &text);

} // namespace EditableResult
