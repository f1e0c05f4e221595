#pragma once

#include "Windows/MainWindowLayout.h"

#include <QStringList>

class SettingsHolder;
class DictionaryWords;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The main window's dictionary: the user's words, newest first in a card, with a field to add a
// word and a button to remove each (DictionaryWords does the adding and removing).
class DictionaryPage : public MainWindowPage
{
    Q_OBJECT

public:
    explicit DictionaryPage(SettingsHolder &settings, QWidget *parent = nullptr);

    QLineEdit *wordField() const { return m_field; }
    QPushButton *addButton() const { return m_add; }
    QLabel *explanation() const { return m_explanation; }
    QLabel *emptyLabel() const { return m_empty; }
    CardFrame *box() const { return m_box; }
    // The words shown, top to bottom, and their remove buttons.
    QStringList shownWords() const;
    QList<QToolButton *> removeButtons() const;
    int dividers() const;

private:
    void refresh(const QStringList &words);

    QLabel *m_explanation;
    QLineEdit *m_field;
    QPushButton *m_add;
    QLabel *m_empty;
    CardFrame *m_box;
    DictionaryWords *m_words;
};
