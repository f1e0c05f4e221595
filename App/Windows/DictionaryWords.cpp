/*
 * Carries edits between an input field and the word list in the settings. Adding and removing
 * compute a new list with static functions, put it into a copy of the settings and assign the
 * whole copy. The settings' changed signal leads to show, which passes the current words to the
 * view, so no list is kept here.
 */
#include "Windows/DictionaryWords.h"

#include "Model/SettingsHolder.h"
#include "Support/Text.h"

#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

DictionaryWords::DictionaryWords(SettingsHolder &settings, QLineEdit *field, QPushButton *add,
                                 QObject *parent)
    : QObject(parent), m_settings(settings), m_field(field), m_add(add)
{
    // Return already adds through returnPressed; an auto-default button in a dialog could react to
    // the same key press.
    m_add->setAutoDefault(false);
    connect(m_field, &QLineEdit::returnPressed, this, &DictionaryWords::add);
    connect(m_field, &QLineEdit::textChanged, this, &DictionaryWords::updateAddButton);
    connect(m_add, &QPushButton::clicked, this, &DictionaryWords::add);
    connect(&m_settings, &SettingsHolder::changed, this, &DictionaryWords::show);
    updateAddButton();
}

QStringList DictionaryWords::words() const
{
    return m_settings.settings().dictionaryWords;
}

std::optional<QStringList> DictionaryWords::adding(const QStringList &words, const QString &typed)
{
    const QString word = Text::trimmed(typed, Text::TrimSet::whitespaceAndNewlines);
    if (word.isEmpty())
        return std::nullopt;
    // An "é" stored as one code point equals an "e" followed by a combining accent, so the two
    // spellings of one word cannot both be added.
    if (std::any_of(words.begin(), words.end(), [&word](const QString &stored) {
            return Text::canonicallyEqual(stored, word);
        }))
        return std::nullopt;
    return words + QStringList {word};
}

QStringList DictionaryWords::removing(const QStringList &words, const QString &word)
{
    QStringList kept = words;
    kept.removeIf([&word](const QString &stored) { return Text::canonicallyEqual(stored, word); });
    return kept;
}

void DictionaryWords::add()
{
    std::optional<QStringList> words
        = adding(m_settings.settings().dictionaryWords, m_field->text());
    if (!words)
        return;
    // The settings are changed on a copy and assigned as a whole, which carries the other settings
    // along unchanged.
    TesselSettings settings = m_settings.settings();
    settings.dictionaryWords = std::move(*words);
    m_settings.set(std::move(settings));
    // Reached only after the word was accepted; clearing also fires textChanged, which disables
    // the button again.
    m_field->clear();
}

void DictionaryWords::remove(const QString &word)
{
    TesselSettings settings = m_settings.settings();
    settings.dictionaryWords = removing(settings.dictionaryWords, word);
    m_settings.set(std::move(settings));
}

void DictionaryWords::show()
{
    emit shown(words());
}

// Spaces and tabs only: a field holding a line break still counts as text for the button.
void DictionaryWords::updateAddButton()
{
    m_add->setEnabled(
        !Text::trimmed(m_field->text(), Text::TrimSet::horizontalWhitespace).isEmpty());
}
