#pragma once

#include "Insertion/KeyAction.h"

// The keystrokes that drive the Google Docs equation editor's structural moves.
struct DocsEquationGrammar
{
    KeyActions open; // opens a new equation at the cursor through the menu search
    KeyActions close; // leaves the equation
    KeyActions nextField; // from one field of a structure to the next
    KeyActions exitField; // leaves the current field
    KeyActions superscript;
    KeyActions subscript;
    KeyActions commandEnd; // makes the editor turn a typed command into a structure

    static const DocsEquationGrammar &googleDocsDefault();
    // Waits for the editor's focus changes instead of fixed pauses.
    static const DocsEquationGrammar &googleDocsFast();

    bool operator==(const DocsEquationGrammar &) const = default;
};
