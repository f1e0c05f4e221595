#pragma once

#include <QStringList>

// What a user's fix of a result teaches: the words and names to add to the dictionary, and
// whether the mathematics changed so that the whole correction is worth keeping.
struct EditLesson
{
    QStringList newWords {}; // in order of first appearance in the edited text, no duplicates
    bool savesCorrection = false;

    bool isEmpty() const { return newWords.isEmpty() && !savesCorrection; }
    bool operator==(const EditLesson &) const = default;
};
