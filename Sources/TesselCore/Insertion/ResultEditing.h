#pragma once

#include <QString>

// The open result editor, as the dictation controller sees it. The editor's owner hands the
// controller a pointer when the editor opens and clears it before the editor goes away; the
// controller never owns it. Every call is made on the main thread.
class ResultEditing
{
public:
    virtual ~ResultEditing() = default;

    // The text now in the editor.
    virtual QString editorText() const = 0;
    // True while a spoken transcript should edit the editor's text instead of being dictated.
    virtual bool takesDictation() const = 0;
    // Replaces the editor's text with the result of a voice edit.
    virtual void voiceEdited(const QString &text) = 0;
    // A voice edit failed; the text is the message for the user.
    virtual void voiceEditFailed(const QString &message) = 0;
};
