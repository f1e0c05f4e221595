/*
 * Feeds spoken phrases to the recognisers in VoiceCommand and compares their answers with tables
 * of expected ones. Each phrase goes to three separate questions: which command it is, whether it
 * asks to solve, and whether it asks to rewrite a selection. The normalisation tests pin the text
 * form in which case, punctuation and digits no longer matter, which explains many rows of the
 * phrase table. The last tests cover input without letters and the use of a recognised command in
 * comparisons and a switch. The tests share no state, so they can run in any order.
 */
#include "Dictation/VoiceCommand.h"

#include <gtest/gtest.h>

namespace {

// Flattens the optional result to a string, so one table column can hold both a command's name and
// the lack of one. The result is tested before it is dereferenced, because most utterances in the
// table are no command.
QString recognized(const QString &transcript)
{
    const auto command = VoiceCommand::from(transcript);
    return command ? command->name() : QStringLiteral("none");
}

} // namespace

// What each utterance is for the three recognisers: the command's name (or "none"), whether it
// asks to solve, whether it asks to rewrite a selection.
TEST(VoiceCommand, PhraseTables)
{
    // Every row states all three answers, so a phrase that starts to match a second recogniser
    // fails here too. No row expects more than one of them to be positive: "simplify" asks to
    // solve, while "simplify the wording" asks for a rewrite and no longer to solve.
    struct Row
    {
        const char *utterance;
        // "none" has to match the fallback in recognized() exactly.
        const char *command;
        bool solve;
        bool selection;
    };
    // Accepted phrases stand beside near misses that mark where a match ends. "scratch that" must
    // be the whole utterance, so "scratch that please" is no command. "make that 2" is none
    // because the digit is dropped in normalisation, leaving "make that" with no further word.
    // Some prefixes also match inside a longer word ("clean upstairs", "fix thistle"), while
    // others need a word boundary ("rewriter", "solver").
    const Row rows[] = {
        // Undo: the whole utterance.
        {"scratch that", "undoLast", false, false},
        {"Scratch that.", "undoLast", false, false},
        {"SCRATCH THAT", "undoLast", false, false},
        {"undo that", "undoLast", false, false},
        {"Delete that!", "undoLast", false, false},
        {"remove that", "undoLast", false, false},
        {"undo last", "undoLast", false, false},
        {"Undo the last one.", "undoLast", false, false},
        {"scratch that please", "none", false, false},
        // Use my words.
        {"use my words", "useMyWords", false, false},
        {"Use what I said.", "useMyWords", false, false},
        {"keep what I said", "useMyWords", false, false},
        {"keep my words", "useMyWords", false, false},
        {"undo the formatting", "useMyWords", false, false},
        {"no formatting!", "useMyWords", false, false},
        {"Don't format", "none", false, false},
        // Read back.
        {"read that back", "readBack", false, false},
        {"Read it back, please.", "none", false, false},
        {"Read it back.", "readBack", false, false},
        {"read that", "readBack", false, false},
        {"read that aloud", "readBack", false, false},
        {"read that out loud", "readBack", false, false},
        {"read it to me", "readBack", false, false},
        {"read this", "readBack", false, false},
        {"read this aloud", "readBack", false, false},
        {"read this out loud", "readBack", false, false},
        {"say that back", "readBack", false, false},
        {"read back", "readBack", false, false},
        {"read that again", "none", false, false},
        // Edit the last result: a prefix and at least one more word.
        {"make that bold", "editLast", false, false},
        {"make that", "none", false, false},
        {"Change that to x squared.", "editLast", false, false},
        {"change it to a fraction", "editLast", false, false},
        {"replace that with y", "editLast", false, false},
        {"turn that into a sum", "editLast", false, false},
        {"instead make it cubed", "editLast", false, false},
        {"edit that please", "editLast", false, false},
        {"make that shorter", "editLast", false, false},
        {"make that 2", "none", false, false},
        // Solve requests.
        {"solve", "none", true, false},
        {"Solve x squared equals four.", "none", true, false},
        {"solver", "none", false, false},
        {"compute the sum", "none", true, false},
        {"calculate", "none", true, false},
        {"evaluate this", "none", true, false},
        {"factor x squared minus one", "none", true, false},
        {"differentiate", "none", true, false},
        {"integrate from zero to one", "none", true, false},
        {"work out", "none", true, false},
        {"work this out for me", "none", true, false},
        {"find the answer", "none", true, false},
        {"find the derivative of x", "none", true, false},
        {"find the integral", "none", true, false},
        {"What's the answer?", "none", true, false},
        {"What\u2019s the answer?", "none", false, false},
        {"what is the answer", "none", true, false},
        {"check my answer", "none", true, false},
        {"check this answer", "none", true, false},
        {"check the math", "none", true, false},
        {"do the math", "none", true, false},
        {"answer this", "none", true, false},
        {"answer the question", "none", true, false},
        {"answers", "none", false, false},
        {"simplify", "none", true, false},
        {"simplifying this expression", "none", true, false},
        {"simplify the wording", "none", false, true},
        {"simplify this sentence", "none", false, false},
        {"simplify the context", "none", false, false},
        {"simplify my writing", "none", false, false},
        {"simplify the language", "none", false, false},
        // Selection commands.
        {"Make it shorter.", "none", false, true},
        {"make this formal", "none", false, true},
        {"make these bullet points", "none", false, true},
        {"turn this into a list", "none", false, true},
        {"turn it into French", "none", false, true},
        {"turn these around", "none", false, true},
        {"rewrite", "none", false, true},
        {"rewrite it nicely", "none", false, true},
        {"rewriter", "none", false, false},
        {"rephrase", "none", false, true},
        {"reword this", "none", false, true},
        {"translate to German", "none", false, true},
        {"summarize", "none", false, true},
        {"shorten it", "none", false, true},
        {"expand on this", "none", false, true},
        {"fix the grammar", "none", false, true},
        {"fix the", "none", false, true},
        {"fix this", "none", false, true},
        {"fix thistle", "none", false, true},
        {"fix my spelling", "none", false, true},
        {"correct the typos", "none", false, true},
        {"correct this", "none", false, true},
        {"format this", "none", false, true},
        {"format it", "none", false, true},
        {"convert this to a table", "none", false, true},
        {"convert it", "none", false, true},
        {"change this to past tense", "none", false, true},
        {"put this in bold", "none", false, true},
        {"write this formally", "none", false, true},
        {"make the tone friendlier", "none", false, true},
        {"clean this up", "none", false, true},
        {"clean up", "none", false, true},
        {"clean upstairs", "none", false, true},
        {"proofread", "none", false, true},
        {"proofreading", "none", false, true},
        {"make", "none", false, false},
        // Neither.
        {"the derivative of x squared", "none", false, false},
        {"hello world", "none", false, false},
    };
    for (const Row &row : rows) {
        // Rows may hold characters beyond ASCII, such as the curly apostrophe U+2019, which takes
        // three bytes in UTF-8 and must be decoded to one character first.
        const QString utterance = QString::fromUtf8(row.utterance);
        // Names the utterance in a failure message, since the three checks below share their lines
        // across all rows.
        SCOPED_TRACE(row.utterance);
        EXPECT_EQ(recognized(utterance), QLatin1String(row.command));
        EXPECT_EQ(VoiceCommand::isSolveRequest(utterance), row.solve);
        EXPECT_EQ(VoiceCommand::isSelectionCommand(utterance), row.selection);
    }
}

// Letters are lower-cased, each run of other characters becomes one space, and none is left at
// either end. "make it 2 times bigger" thus gives "make it times bigger": the digit and the spaces
// around it collapse into one.
TEST(VoiceCommand, NormalisationKeepsLettersOnly)
{
    struct Row
    {
        const char *text;
        const char *letters;
        // Expected when apostrophes are kept. Only the straight one counts: "What's" keeps it,
        // while U+2019 still becomes a space, giving "what s" in both columns.
        const char *withApostrophe;
    };
    const Row rows[] = {
        {"Undo that!", "undo that", "undo that"},
        {"Read it back, please.", "read it back please", "read it back please"},
        {"What's the answer?", "what s the answer", "what's the answer"},
        {"What\u2019s the answer?", "what s the answer", "what s the answer"},
        {"make it 2 times bigger", "make it times bigger", "make it times bigger"},
        {"  ,, 42 ... !? ", "", ""},
        {"", "", ""},
        {"x\u00b2 + y\u00b2", "x y", "x y"},
        // Full lower-casing, and letters beyond Latin.
        {"\u00dcBER Stra\u00dfe", "\u00fcber stra\u00dfe", "\u00fcber stra\u00dfe"},
        {"\u0394\u0395\u039b\u03a4\u0391", "\u03b4\u03b5\u03bb\u03c4\u03b1",
         "\u03b4\u03b5\u03bb\u03c4\u03b1"},
        // A letter with a combining mark stays one character; an emoji separates.
        {"cafe\u0301\U0001F600ok", "cafe\u0301 ok", "cafe\u0301 ok"},
        // Alphabetic, though not a letter category: circled letters and Roman numerals.
        {"\u24b6\u24b7 \u2167", "\u24d0\u24d1 \u2177", "\u24d0\u24d1 \u2177"},
        {"don't", "don t", "don't"},
        {"'quoted'", "quoted", "'quoted'"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        const QString text = QString::fromUtf8(row.text);
        // QString compares code unit by code unit, so "e" followed by U+0301 has to stay two
        // units; composing them into one letter would fail the row.
        EXPECT_EQ(VoiceCommand::normalized(text), QString::fromUtf8(row.letters));
        EXPECT_EQ(VoiceCommand::normalized(text, true), QString::fromUtf8(row.withApostrophe));
    }
}

// Input without a single letter has nothing left after normalisation, so all three recognisers
// must decline it rather than match an empty phrase.
TEST(VoiceCommand, NothingToRecogniseInEmptyOrPunctuation)
{
    for (const char *text : {"", "   ", "?!", "1 2 3.", "\u2026"}) {
        SCOPED_TRACE(text);
        const QString transcript = QString::fromUtf8(text);
        EXPECT_FALSE(VoiceCommand::from(transcript));
        EXPECT_FALSE(VoiceCommand::isSolveRequest(transcript));
        EXPECT_FALSE(VoiceCommand::isSelectionCommand(transcript));
    }
}

TEST(VoiceCommand, SwitchesAndComparesByCase)
{
    const auto command = VoiceCommand::from(QStringLiteral("read it back"));
    // Stops the test here on failure, because the lines below dereference the result.
    ASSERT_TRUE(command);
    EXPECT_TRUE(*command == VoiceCommand::readBack);
    EXPECT_FALSE(*command == VoiceCommand::undoLast);
    // Compares two whole commands, where the checks above compare a command with a bare constant.
    EXPECT_TRUE(*command == VoiceCommand(VoiceCommand::readBack));
    // Starts at a value neither branch assigns, so the final check passes only if the readBack
    // case ran.
    int branch = 0;
    switch (*command) {
    case VoiceCommand::readBack:
        branch = 1;
        break;
    default:
        branch = 2;
    }
    EXPECT_EQ(branch, 1);
}
