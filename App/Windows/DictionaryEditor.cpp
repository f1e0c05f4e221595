/*
 * Draws the dictionary words as removable rows under an input line. Typing and clicking go to the
 * DictionaryWords object, which changes the settings and answers with shown; refresh then rebuilds
 * the rows from that list. The rows are therefore a copy of the settings and are never edited in
 * place.
 */
#include "Windows/DictionaryEditor.h"

#include "Style/LayoutRows.h"
#include "Windows/DictionaryWords.h"
#include "Windows/HintField.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

DictionaryEditor::DictionaryEditor(SettingsHolder &settings, QWidget *parent)
    : QWidget(parent),
      m_field(new HintField(tr("Add a word or name"), tr("Orvina, Lagrangian…"), this)),
      m_add(new QPushButton(tr("Add"), this)), m_rows(new QVBoxLayout),
      m_words(new DictionaryWords(settings, m_field, m_add, this))
{
    setObjectName(QStringLiteral("dictionaryEditor"));
    m_field->setObjectName(QStringLiteral("dictionaryWord"));
    m_add->setObjectName(QStringLiteral("addWord"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *input = new QHBoxLayout;
    input->addWidget(m_field, 1, Qt::AlignVCenter);
    input->addWidget(m_add, 0, Qt::AlignVCenter);
    layout->addLayout(input);
    m_rows->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_rows);

    // Connected before show(), which emits at once and so draws the first rows.
    connect(m_words, &DictionaryWords::shown, this, &DictionaryEditor::refresh);
    m_words->show();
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

void DictionaryEditor::refresh(const QStringList &words)
{
    // The settings announce changes that leave the words alone; rebuilding then would destroy
    // rows, and any focus in them, for nothing.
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
        // Shows a word such as "<b>x</b>" as typed instead of letting the label read it as markup.
        label->setTextFormat(Qt::PlainText);
        line->addWidget(label, 0, Qt::AlignVCenter);
        line->addStretch(1);
        auto *remove = new QPushButton(tr("Remove"), row);
        remove->setObjectName(QStringLiteral("removeWord"));
        // Inside a dialog, an auto-default button could be pressed by Return meant for the word
        // field.
        remove->setAutoDefault(false);
        remove->setAccessibleName(tr("Remove ") + word);
        line->addWidget(remove, 0, Qt::AlignVCenter);
        // The lambda holds its own copy of the word, since the list passed to refresh may be gone
        // by the time of the click.
        connect(remove, &QPushButton::clicked, m_words, [this, word] { m_words->remove(word); });
        m_rows->addWidget(row);
    }
}
