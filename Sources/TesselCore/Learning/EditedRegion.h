#pragma once

// Where an inserted text now stands in a field the user may have edited since. Pure: no state.
//
// Characters are user-perceived characters (grapheme clusters). The region starts after the
// last occurrence of the text that stood before the insertion and ends at the text that
// followed it; with nothing after the insertion, it is cut by length and then to the word count
// that best matches the inserted words.

#include <QString>
#include <optional>

namespace EditedRegion {

// The text that now stands where `original` was inserted between `before` and `after`, trimmed
// of white space and line breaks; none when it cannot be found or keeps too few of the
// inserted words.
std::optional<QString> find(const QString &in, const QString &before, const QString &after,
                            const QString &original);

} // namespace EditedRegion
