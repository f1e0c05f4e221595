#pragma once

// One dictation record as the cards show it: up to three rows for the card's own stack (it has
// no stack of its own) — where it went, its note, and the result itself in one of three forms.

#include "DictationRecord.h"

#include <QList>
#include <QString>
#include <optional>

class MathView;
class QWidget;

struct ResultView
{
    // How the result itself is shown, chosen in this order.
    enum class Form {
        fellBack, // the formatter failed; the plain transcript went in: its text, unlimited
        math, // the result holds mathematics: a math view over the output as typed
        plain // plain text
    };

    DictationRecord record;
    // The record still waits for Return: nothing was inserted yet.
    bool waiting = false;

    Form form() const;
    // "Inserted for " and the destination ("For " while waiting), unless there is none or it is
    // "Default".
    std::optional<QString> destinationLine() const;
    // The LaTeX the math view shows: the spans joined by spaces for an equation, otherwise the
    // whole output.
    QString mathLatex() const;
    bool mathDisplayMode() const;
    bool mathIsProse() const;

    // The rows, parented to `parent`, in order; the caller puts them in its stack. A math view
    // of the same card's earlier rows (`reuse`) shows the mathematics when there is one, so a
    // formula already typeset stays on screen.
    QList<QWidget *> rows(QWidget *parent, MathView *reuse = nullptr) const;

    static const QString fellBackLine;
    static const QString noMathLine;
    static constexpr int typedLines = 3; // the output under a math view
    static constexpr int plainLines = 4;
};
