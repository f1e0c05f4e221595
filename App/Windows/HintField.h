#pragma once

#include <QLineEdit>

class Placeholder;

// A one-line field without a visible title whose hint shows inside it while it is empty. The
// text belongs to the caller: set it with setText and read edits from textEdited.
class HintField : public QLineEdit
{
    Q_OBJECT

public:
    // `label` is the accessibility label; `hint` is shown while the field is empty.
    HintField(const QString &label, const QString &hint, QWidget *parent = nullptr);

    Placeholder *placeholder() const { return m_placeholder; }

private:
    Placeholder *m_placeholder;
};
