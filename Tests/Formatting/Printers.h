#pragma once

// Readable QString and Segment values in test failure messages.
#include "Segment.h"

#include <QString>
#include <ostream>

static inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

static inline void PrintTo(const Segment &segment, std::ostream *os)
{
    *os << (segment.isMath() ? "math(\"" : "text(\"") << segment.value.toStdString() << "\")";
}
