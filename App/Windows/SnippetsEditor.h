#pragma once

#include "Snippet.h"

#include <QWidget>

class SettingsHolder;
class HintField;
class QPushButton;
class QVBoxLayout;

// The user's snippets in stored order, each with a remove button, then the fields of a new one.
// The list lives in the model's settings and is shown afresh whenever they change; the editor
// keeps only the cue and text being typed.
class SnippetsEditor : public QWidget
{
    Q_OBJECT

public:
    explicit SnippetsEditor(SettingsHolder &settings, QWidget *parent = nullptr);

    HintField *cueField() const { return m_cue; }
    HintField *textField() const { return m_text; }
    QPushButton *addButton() const { return m_add; }
    // The rows shown, top to bottom: each row's remove button.
    QList<QPushButton *> removeButtons() const;
    // The cue labels shown, top to bottom, as drawn (in quotation marks).
    QStringList shownCues() const;

    // The snippet the typed values make: the cue without spaces and tabs at its ends, the text
    // as typed; none while that cue or the text is empty.
    static std::optional<Snippet> snippet(const QString &cue, const QString &text);

public slots:
    void add();
    void remove(const QUuid &id);

private:
    void refresh();
    void updateAddButton();

    SettingsHolder &m_settings;
    QVBoxLayout *m_rows;
    QList<Snippet> m_shown;
    HintField *m_cue;
    HintField *m_text;
    QPushButton *m_add;
};
