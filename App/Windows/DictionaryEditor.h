#pragma once

#include <QStringList>
#include <QWidget>

class SettingsHolder;
class DictionaryWords;
class HintField;
class QPushButton;
class QVBoxLayout;

// The settings window's dictionary: a field to add a word above the user's words, oldest first,
// each with a remove button (DictionaryWords does the adding and removing).
class DictionaryEditor : public QWidget
{
    Q_OBJECT

public:
    explicit DictionaryEditor(SettingsHolder &settings, QWidget *parent = nullptr);

    HintField *wordField() const { return m_field; }
    QPushButton *addButton() const { return m_add; }
    QStringList shownWords() const;
    QList<QPushButton *> removeButtons() const;

private:
    void refresh(const QStringList &words);

    HintField *m_field;
    QPushButton *m_add;
    QVBoxLayout *m_rows;
    DictionaryWords *m_words;
    QStringList m_shown;
};
