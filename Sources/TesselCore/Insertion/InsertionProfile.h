#pragma once

#include "Insertion/InsertionMethod.h"

#include <QString>

// How a destination takes a result, with the destination's display name ("Default",
// "Locked down", "Gmail", …), which is also recorded as the dictation's destination.
struct InsertionProfile
{
    QString name;
    InsertionMethod method = InsertionMethod::paste(Delimiters::dollar());

    bool operator==(const InsertionProfile &) const = default;
};
