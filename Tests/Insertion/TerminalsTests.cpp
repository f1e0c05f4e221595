// Which targets are terminals, which keys paste into them and whether they take a result.
#include "Insertion/Terminals.h"

#include <gtest/gtest.h>

// Ids and window classes are tried separately, because a match on either one has to be enough to
// recognise the terminal and find its chord.
TEST(Terminals, EveryIdAndWindowClassOfTheTableIsATerminalWithItsChord)
{
    for (const Terminals::Entry &entry : Terminals::table()) {
        for (const QString &id : entry.ids) {
            SCOPED_TRACE(id.toStdString());
            // An id has to match in upper case and with a ".desktop" ending as well. The last
            // field of the target stays false, so nothing but the id can make it a terminal.
            for (const QString &spelling : {id, id.toUpper(), id + u".desktop"_qs}) {
                const FocusTarget target {spelling, {}, false};
                EXPECT_TRUE(Terminals::isTerminal(target));
                EXPECT_EQ(Terminals::pasteChord(target), entry.chord);
            }
        }
        for (const QString &windowClass : entry.windowClasses) {
            SCOPED_TRACE(windowClass.toStdString());
            // The launcher id is not a terminal's, which leaves the lower-cased window class to
            // decide alone.
            const FocusTarget target {u"unlisted-launcher"_qs, {windowClass.toLower()}, false};
            EXPECT_TRUE(Terminals::isTerminal(target));
            EXPECT_EQ(Terminals::pasteChord(target), entry.chord);
        }
    }
}

TEST(Terminals, TargetsDecideUndoChordAndTakingText)
{
    struct Case
    {
        const char *name;
        FocusTarget target;
        // What the focus itself reports about taking text; nullopt when it reports nothing.
        std::optional<bool> focusSays;
        bool terminal; // Ctrl+Z refused
        // Empty for a terminal recognised by its role alone, since no table entry supplies a
        // chord.
        std::optional<PasteChord> chord;
        std::optional<bool> takesText;
    };
    // For a target that is no terminal, focusSays comes back unchanged, unknown included. A
    // terminal from the table takes text even when the focus says nothing. One known only by its
    // role gives false although its focus says true. The "terminal-notes" row shows that part of a
    // name is not a match.
    const QList<Case> cases {
        {"an editor keeps its focus facts",
         {u"org.kde.kate"_qs, {u"kate"_qs}, false},
         false,
         false,
         PasteChord::controlV,
         false},
        {"an unknown target stays unknown",
         {},
         std::nullopt,
         false,
         PasteChord::controlV,
         std::nullopt},
        {"Debian's xterm, which has no accessibility tree",
         {u"debian-xterm"_qs, {u"xterm"_qs, u"XTerm"_qs}, false},
         std::nullopt,
         true,
         PasteChord::shiftInsert,
         true},
        {"uxterm by its desktop id",
         {u"debian-uxterm"_qs, {}, false},
         std::nullopt,
         true,
         PasteChord::shiftInsert,
         true},
        {"GNOME Terminal, whose screen is text",
         {u"org.gnome.Terminal"_qs, {}, true},
         true,
         true,
         PasteChord::controlShiftV,
         true},
        {"a terminal found only by its role",
         {u"some-vte-term"_qs, {u"Vte"_qs}, true},
         true,
         true,
         std::nullopt,
         false},
        {"a text editor whose name merely contains term",
         {u"terminal-notes"_qs, {}, false},
         true,
         false,
         PasteChord::controlV,
         true},
        {"empty names match nothing",
         {u""_qs, {u""_qs}, false},
         std::nullopt,
         false,
         PasteChord::controlV,
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Terminals::isTerminal(c.target), c.terminal);
        EXPECT_EQ(Terminals::pasteChord(c.target), c.chord);
        EXPECT_EQ(Terminals::takesText(c.target, c.focusSays), c.takesText);
    }
}

// The text a result continues in a terminal: what was typed after the prompt on the last line.
TEST(Terminals, TypedOnLineIsWhatFollowsThePromptOfTheLastLine)
{
    // Only the text after the last line break counts, so "line one\n" gives an empty string. The
    // prompt is cut after its closing $, #, % or > and the space behind it, while a trailing space
    // in the typed text is kept. A line without a prompt is returned whole.
    const std::pair<QString, QString> cases[] = {
        {u"ada@desk:~$ "_qs, u""_qs},
        {u"earlier output\nada@desk:~/notes$ git commit -m "_qs, u"git commit -m "_qs},
        {u"root@box:/# "_qs, u""_qs},
        {u"% echo hello"_qs, u"echo hello"_qs},
        {u"> "_qs, u""_qs},
        {u"no prompt here, just text"_qs, u"no prompt here, just text"_qs},
        {u"line one\n"_qs, u""_qs},
        {u""_qs, u""_qs},
    };
    for (const auto &[screen, typed] : cases) {
        SCOPED_TRACE(screen.toStdString());
        EXPECT_EQ(Terminals::typedOnLine(screen), typed);
    }
}
