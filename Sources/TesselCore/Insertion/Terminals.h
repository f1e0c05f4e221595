#pragma once

// Which focused targets are terminals, and which keys paste into each. A terminal is known by
// its application id or its window class (the table below), or by the terminal role its focused
// element declares. Terminals differ from other applications twice over: Ctrl+Z would stop the
// program running in them, and each has its own paste chord (xterm pastes the primary
// selection with Shift+Insert). Pure functions; any thread.

#include <QString>
#include <QStringList>
#include <optional>

// What the inserter knows of the target it pastes into or undoes in.
struct FocusTarget
{
    std::optional<QString> applicationId; // desktop-file id, else the window class
    QStringList windowClasses; // WM_CLASS instance and class names, when known
    bool terminalRole = false; // the focused element says it is a terminal

    bool operator==(const FocusTarget &) const = default;
};

// The keys that paste into a target.
enum class PasteChord {
    controlV, // every application that is no terminal
    controlShiftV, // most terminals
    shiftInsert, // xterm and its relatives: pastes the primary selection
};

namespace Terminals {

struct Entry
{
    QStringList ids; // desktop-file ids, compared without case and without ".desktop"
    QStringList windowClasses; // compared without case
    PasteChord chord;
};

// The terminals whose paste chord is known.
const QList<Entry> &table();

// True for a terminal of the table, or a target whose focus has the terminal role.
bool isTerminal(const FocusTarget &target);
// The chord that pastes into the target: Ctrl+V outside terminals, the table's chord for a known
// terminal, none for a terminal that only its role gives away (its chord is unknown).
std::optional<PasteChord> pasteChord(const FocusTarget &target);
// Whether the target takes a pasted result: a terminal does exactly when its paste chord is
// known (most expose no text field to ask); other targets keep what their focus said.
std::optional<bool> takesText(const FocusTarget &target, std::optional<bool> focusTakesText);
// What was typed on a terminal's current line, from the screen text before its cursor: the line
// after the shell's prompt (which ends at the first "$ ", "# ", "% " or "> "), so a result
// dictated at a fresh prompt starts as a new sentence. A line without a prompt stays whole.
QString typedOnLine(const QString &screenBeforeCursor);

} // namespace Terminals
