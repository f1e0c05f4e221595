/*
 * Compares snippets and whole documents with texts by canonical equivalence, so another encoding
 * of the same characters is no difference.
 */
#include "SyncDocument.h"

bool SyncDocument::SnippetValue::operator==(const SnippetValue &other) const
{
    return SyncText::same(cue, other.cue) && SyncText::same(text, other.text);
}

// Entry times count too: equal values with different stamps make documents unequal.
bool SyncDocument::operator==(const SyncDocument &other) const
{
    return SyncValues::equalMaps(words, other.words)
        && SyncValues::equalMaps(snippets, other.snippets)
        && SyncValues::equalMaps(corrections, other.corrections)
        && SyncValues::equalMaps(preferences, other.preferences);
}
