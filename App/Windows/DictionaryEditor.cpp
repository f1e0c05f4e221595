#include "Windows/DictionaryEditor.h"

#include "AppModel.h"
#include "Style/LayoutRows.h"
#include "Support/Text.h"
#include "Windows/HintField.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

DictionaryEditor::DictionaryEditor(AppModel &model, QWidget *parent)
    : QWidget(parent), m_model(model),
      m_field(new HintField(tr("Add a word or name"), tr("Orvina, Lagrangian…"), this)),
      m_add(new QPushButton(tr("Add"), this)), m_rows(new QVBoxLayout)
{
    setObjectName(QStringLiteral("dictionaryEditor"));
    m_field->setObjectName(QStringLiteral("dictionaryWord"));
    m_add->setObjectName(QStringLiteral("addWord"));
    m_add->setAutoDefault(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *input = new QHBoxLayout;
    input->addWidget(m_field, 1, Qt::AlignVCenter);
    input->addWidget(m_add, 0, Qt::AlignVCenter);
    layout->addLayout(input);
    m_rows->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_rows);

    connect(m_field, &QLineEdit::returnPressed, this, &DictionaryEditor::add);
    connect(m_field, &QLineEdit::textChanged, this, &DictionaryEditor::updateAddButton);
    connect(m_add, &QPushButton::clicked, this, &DictionaryEditor::add);
    connect(&m_model, &AppModel::settingsChanged, this, &DictionaryEditor::refresh);
    updateAddButton();
    refresh();
}

std::optional<QStringList> DictionaryEditor::adding(const QStringList &words, const QString &typed)
{
    const QString word = Text::trimmed(typed, Text::TrimSet::whitespaceAndNewlines);
    if (word.isEmpty())
        return std::nullopt;
    if (std::any_of(words.begin(), words.end(), [&word](const QString &stored) {
            return Text::canonicallyEqual(stored, word);
        }))
        return std::nullopt;
    return words + QStringList {word};
}

QStringList DictionaryEditor::removing(const QStringList &words, const QString &word)
{
    QStringList kept = words;
    kept.removeIf([&word](const QString &stored) { return Text::canonicallyEqual(stored, word); });
    return kept;
}

void DictionaryEditor::add()
{
    std::optional<QStringList> words = adding(m_model.settings().dictionaryWords, m_field->text());
    if (!words)
        return;
    TesselSettings settings = m_model.settings();
    settings.dictionaryWords = std::move(*words);
    m_model.setSettings(std::move(settings));
    m_field->clear();
}

void DictionaryEditor::remove(const QString &word)
{
    TesselSettings settings = m_model.settings();
    settings.dictionaryWords = removing(settings.dictionaryWords, word);
    m_model.setSettings(std::move(settings));
}

void DictionaryEditor::updateAddButton()
{
    m_add->setEnabled(
        !Text::trimmed(m_field->text(), Text::TrimSet::horizontalWhitespace).isEmpty());
}

QStringList DictionaryEditor::shownWords() const
{
    QStringList words;
    for (int i = 0; i < m_rows->count(); ++i)
        if (QWidget *row = m_rows->itemAt(i)->widget())
            words << row->findChild<QLabel *>(QStringLiteral("word"))->text();
    return words;
}

QList<QPushButton *> DictionaryEditor::removeButtons() const
{
    QList<QPushButton *> buttons;
    for (int i = 0; i < m_rows->count(); ++i)
        if (QWidget *row = m_rows->itemAt(i)->widget())
            buttons << row->findChild<QPushButton *>(QStringLiteral("removeWord"));
    return buttons;
}

void DictionaryEditor::refresh()
{
    const QStringList &words = m_model.settings().dictionaryWords;
    if (words == m_shown && m_rows->count() == words.size())
        return;
    m_shown = words;
    LayoutRows::discardLater(m_rows);
    for (const QString &word : words) {
        auto *row = new QWidget(this);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        auto *label = new QLabel(word, row);
        label->setObjectName(QStringLiteral("word"));
        label->setTextFormat(Qt::PlainText);
        line->addWidget(label, 0, Qt::AlignVCenter);
        line->addStretch(1);
        auto *remove = new QPushButton(tr("Remove"), row);
        remove->setObjectName(QStringLiteral("removeWord"));
        remove->setAutoDefault(false);
        remove->setAccessibleName(tr("Remove ") + word);
        line->addWidget(remove, 0, Qt::AlignVCenter);
        connect(remove, &QPushButton::clicked, this, [this, word] { this->remove(word); });
        m_rows->addWidget(row);
    }
}
