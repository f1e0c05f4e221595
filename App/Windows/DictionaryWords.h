#pragma once

#include <QObject>
#include <QStringList>
#include <optional>

class SettingsHolder;
class QLineEdit;
class QPushButton;

// The user's dictionary words, as the settings window's editor and the main window's page both
// change them: a field and an Add button add the typed word (Return too), a row's remove action
// removes a word, and `shown` asks the view to show the words afresh whenever the settings change.
// The list lives in the model's settings and is changed only by assigning them; the views keep
// only the word being typed and draw the rows each their own way.
class DictionaryWords : public QObject
{
    Q_OBJECT

public:
    DictionaryWords(SettingsHolder &settings, QLineEdit *field, QPushButton *add, QObject *parent);

    QStringList words() const;

    // `words` with `typed` appended, trimmed of white space and line breaks; none when that is
    // empty or a canonically equivalent word is already there (case and accents count).
    static std::optional<QStringList> adding(const QStringList &words, const QString &typed);
    // `words` without every word canonically equivalent to `word`.
    static QStringList removing(const QStringList &words, const QString &word);

public slots:
    // Adds the typed word and empties the field; the typed text stays when it is refused.
    void add();
    void remove(const QString &word);
    // Emits `shown` with the words of the settings now.
    void show();

signals:
    void shown(const QStringList &words);

private:
    void updateAddButton();

    SettingsHolder &m_settings;
    QLineEdit *m_field;
    QPushButton *m_add;
};
