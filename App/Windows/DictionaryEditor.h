#pragma once

#include <QStringList>
#include <QWidget>
#include <optional>

class AppModel;
class HintField;
class QPushButton;
class QVBoxLayout;

// A field to add a word above the user's dictionary words, each with a remove button. The list
// lives in the model's settings and is shown afresh whenever they change; the editor keeps only
// the word being typed.
class DictionaryEditor : public QWidget
{
    Q_OBJECT

public:
    explicit DictionaryEditor(AppModel &model, QWidget *parent = nullptr);

    HintField *wordField() const { return m_field; }
    QPushButton *addButton() const { return m_add; }
    QStringList shownWords() const;
    QList<QPushButton *> removeButtons() const;

    // `words` with `typed` appended, trimmed of white space and line breaks; none when that is
    // empty or a canonically equivalent word is already there (case and accents count).
    static std::optional<QStringList> adding(const QStringList &words, const QString &typed);
    // `words` without every word canonically equivalent to `word`.
    static QStringList removing(const QStringList &words, const QString &word);

public slots:
    // The action of the "Add" button and of Return in the field.
    void add();
    void remove(const QString &word);

private:
    void refresh();
    void updateAddButton();

    AppModel &m_model;
    HintField *m_field;
    QPushButton *m_add;
    QVBoxLayout *m_rows;
    QStringList m_shown;
};
