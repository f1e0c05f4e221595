#pragma once

// A result editor for tests: holds a text, says whether it takes dictation, and keeps the voice
// edits and failure messages it receives.

#include "Insertion/ResultEditing.h"

#include <QStringList>

class FakeResultEditing : public ResultEditing
{
public:
    QString editorText() const override { return text; }
    bool takesDictation() const override { return takes; }
    void voiceEdited(const QString &edited) override
    {
        text = edited;
        edits.append(edited);
    }
    void voiceEditFailed(const QString &message) override { failures.append(message); }

    QString text;
    bool takes = true;
    QStringList edits; // texts received from voice edits, in order
    QStringList failures; // messages of failed voice edits
};
