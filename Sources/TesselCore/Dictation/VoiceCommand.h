#pragma once

// Spoken commands about the last result, recognised from fixed English phrases with no language
// model. Every operation is a pure function of the transcript: no state, safe from any thread,
// and any text (an empty one too) is accepted.
//
//   if (const auto command = VoiceCommand::from(transcript)) {
//       switch (*command) {
//       case VoiceCommand::undoLast: ...
//       }
//   }

#include <QString>
#include <optional>

class VoiceCommand
{
public:
    enum Case { undoLast, editLast, useMyWords, readBack };

    VoiceCommand(Case command) : m_case(command) { }
    // Lets a command be switched on and compared with a case or another command.
    operator Case() const { return m_case; }

    // The command the utterance names, or nothing. The undo, use-my-words and read-back phrases
    // must be the whole utterance; an edit prefix must be followed by at least one more word.
    static std::optional<VoiceCommand> from(const QString &transcript);

    // The utterance asks to solve, compute or check mathematics.
    static bool isSolveRequest(const QString &transcript);

    // The utterance is an instruction to rewrite text ("make this shorter", "translate it").
    static bool isSelectionCommand(const QString &transcript);

    // Lower-cased, cut into runs of letters (and, with `keepApostrophe`, the straight
    // apostrophe), joined with single spaces: "What's the answer?" → "what s the answer".
    static QString normalized(const QString &transcript, bool keepApostrophe = false);

    // The case name, "undoLast" …, for logs and test failures.
    QString name() const;

private:
    Case m_case;
};
