/*
 * Looks a focused target up in a fixed table of terminals and answers from the match whether it is
 * a terminal, which chord pastes into it and whether it takes text. All three answers rest on one
 * private lookup, so they agree with each other. A target known only by its terminal role counts
 * as a terminal without a chord. Apart from that, one helper cuts the shell prompt off a screen
 * line.
 */
#include "Terminals.h"

namespace Terminals {

namespace {

QString withoutDesktopEnding(QString id)
{
    id = id.trimmed();
    if (id.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive))
        id.chop(8);
    return id;
}

// Entries are tried in table order, and within an entry the id goes before the window classes. The
// pointer leads into the static table, so it stays valid for the rest of the run.
const Entry *entryOf(const FocusTarget &target)
{
    const QString id
        = target.applicationId ? withoutDesktopEnding(*target.applicationId) : QString();
    for (const Entry &entry : table()) {
        // A missing application id has become an empty string by now, and the target can still
        // match by window class.
        if (!id.isEmpty() && entry.ids.contains(id, Qt::CaseInsensitive))
            return &entry;
        for (const QString &windowClass : target.windowClasses)
            if (!windowClass.isEmpty()
                && entry.windowClasses.contains(windowClass, Qt::CaseInsensitive))
                return &entry;
    }
    return nullptr;
}

} // namespace

const QList<Entry> &table()
{
    static const QList<Entry> entries {
        // Debian ships xterm under several names; all of them paste the primary selection.
        {{QStringLiteral("xterm"), QStringLiteral("uxterm"), QStringLiteral("lxterm"),
          QStringLiteral("koi8rxterm"), QStringLiteral("debian-xterm"),
          QStringLiteral("debian-uxterm")},
         {QStringLiteral("XTerm"), QStringLiteral("UXTerm"), QStringLiteral("KOI8RXTerm")},
         PasteChord::shiftInsert},
        {{QStringLiteral("org.gnome.Terminal")},
         {QStringLiteral("Gnome-terminal")},
         PasteChord::controlShiftV},
        {{QStringLiteral("org.gnome.Console")}, {QStringLiteral("kgx")}, PasteChord::controlShiftV},
        {{QStringLiteral("org.kde.konsole"), QStringLiteral("konsole")},
         {QStringLiteral("konsole")},
         PasteChord::controlShiftV},
        {{QStringLiteral("kitty")}, {QStringLiteral("kitty")}, PasteChord::controlShiftV},
        {{QStringLiteral("Alacritty")}, {QStringLiteral("Alacritty")}, PasteChord::controlShiftV},
        {{QStringLiteral("foot"), QStringLiteral("footclient")},
         {QStringLiteral("foot"), QStringLiteral("footclient")},
         PasteChord::controlShiftV},
        {{QStringLiteral("xfce4-terminal")},
         {QStringLiteral("Xfce4-terminal")},
         PasteChord::controlShiftV},
        {{QStringLiteral("lxterminal")}, {QStringLiteral("Lxterminal")}, PasteChord::controlShiftV},
        {{QStringLiteral("com.gexperts.Tilix")},
         {QStringLiteral("Tilix")},
         PasteChord::controlShiftV},
        {{QStringLiteral("terminator")}, {QStringLiteral("Terminator")}, PasteChord::controlShiftV},
        {{QStringLiteral("org.wezfurlong.wezterm")},
         {QStringLiteral("org.wezfurlong.wezterm")},
         PasteChord::controlShiftV},
        {{QStringLiteral("com.mitchellh.ghostty")},
         {QStringLiteral("com.mitchellh.ghostty")},
         PasteChord::controlShiftV},
    };
    return entries;
}

bool isTerminal(const FocusTarget &target)
{
    return target.terminalRole || entryOf(target) != nullptr;
}

std::optional<PasteChord> pasteChord(const FocusTarget &target)
{
    // The table comes before the role: a known terminal that also declares the role keeps its
    // chord.
    if (const Entry *entry = entryOf(target))
        return entry->chord;
    if (target.terminalRole)
        return std::nullopt;
    return PasteChord::controlV;
}

std::optional<bool> takesText(const FocusTarget &target, std::optional<bool> focusTakesText)
{
    if (isTerminal(target))
        return pasteChord(target).has_value();
    return focusTakesText;
}

QString typedOnLine(const QString &screenBeforeCursor)
{
    // Without a newline lastIndexOf gives -1, so the line starts at 0.
    const qsizetype lineStart = screenBeforeCursor.lastIndexOf(QLatin1Char('\n')) + 1;
    const QString line = screenBeforeCursor.mid(lineStart);
    qsizetype promptEnd = -1;
    // The earliest mark wins, so marks inside the command do no harm: in "me@pc:~$ echo a > b" the
    // "$ " at 7 ends the prompt at 9, the later "> " is ignored, and "echo a > b" is left.
    for (const char *mark : {"$ ", "# ", "% ", "> "}) {
        const qsizetype at = line.indexOf(QLatin1String(mark));
        if (at >= 0 && (promptEnd < 0 || at + 2 < promptEnd))
            promptEnd = at + 2;
    }
    return promptEnd < 0 ? line : line.mid(promptEnd);
}

} // namespace Terminals
