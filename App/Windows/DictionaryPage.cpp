/*
 * Shows the dictionary as a card of rows separated by lines, or a short label in its place when
 * there are no words. The field and the buttons act on DictionaryWords, which writes the settings
 * and emits shown; refresh then throws away the rows and builds them again. The query methods at
 * the end find the rows by object name among the card's children, so they depend on those names
 * and on old rows having left the card.
 */
#include "Windows/DictionaryPage.h"

#include "Style/ColoredLabel.h"
#include "Style/TextStyles.h"
#include "Tessel.h"
#include "Windows/DictionaryWords.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

DictionaryPage::DictionaryPage(SettingsHolder &settings, QWidget *parent)
    : MainWindowPage(QStringLiteral("Dictionary"), 14, parent),
      m_explanation(new ColoredLabel(
          AppColors::secondaryText(),
          QStringLiteral("Names and terms ") + Tessel::name
              + QStringLiteral(" should spell exactly: classmates, professors, course words. "
                               "When you fix a name, in the card that appears when nothing was "
                               "selected, in History, or right where it was typed, it is added "
                               "here by itself."),
          content())),
      m_field(new QLineEdit(content())), m_add(new QPushButton(QStringLiteral("Add"), content())),
      m_empty(
          new ColoredLabel(AppColors::secondaryText(), QStringLiteral("No words yet."), content())),
      m_box(new CardFrame(content())), m_words(new DictionaryWords(settings, m_field, m_add, this))
{
    setObjectName(QStringLiteral("dictionaryPage"));
    m_explanation->setWordWrap(true);
    column()->addWidget(m_explanation);

    auto *row = new QHBoxLayout;
    m_field->setAccessibleName(QStringLiteral("Add a word"));
    m_field->setPlaceholderText(QStringLiteral("Add a word or name"));
    m_field->setFixedWidth(260);
    row->addWidget(m_field, 0, Qt::AlignVCenter);
    row->addWidget(m_add, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column()->addLayout(row);
    column()->addWidget(m_empty);
    column()->addWidget(m_box);
    column()->addStretch(1);
    auto *rows = new QVBoxLayout(m_box);
    rows->setContentsMargins(14, 4, 14, 4);
    rows->setSpacing(0);

    // The rows layout must exist and this connection be made before show(), because its signal
    // runs refresh immediately.
    connect(m_words, &DictionaryWords::shown, this, &DictionaryPage::refresh);
    m_words->show();
}

void DictionaryPage::refresh(const QStringList &words)
{
    QLayout *rows = m_box->layout();
    // Later: a remove button is still inside its click when the list is rebuilt. Out of the card
    // at once, so only the rows shown are its children.
    while (QLayoutItem *item = rows->takeAt(0)) {
        // Rows and dividers are both widgets, so this one branch empties the whole card.
        if (QWidget *widget = item->widget()) {
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands the item over to the caller, and deleting it does not delete the widget it
        // held.
        delete item;
    }
    m_empty->setVisible(words.isEmpty());
    m_box->setVisible(!words.isEmpty());
    // Newest first.
    for (qsizetype i = words.size() - 1; i >= 0; --i) {
        // Copied so that the click handler below keeps the word after the list is gone.
        const QString word = words[i];
        auto *row = new QWidget(m_box);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 8, 0, 8);
        auto *text = MainWindowLayout::label(word, TextStyles::font(TextStyle::body), row);
        text->setObjectName(QStringLiteral("word"));
        line->addWidget(text, 1, Qt::AlignVCenter);
        // One kind of remove control in every list: a "Remove" button.
        auto *remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("remove"));
        remove->setText(QStringLiteral("Remove"));
        remove->setAccessibleName(QStringLiteral("Remove ") + word);
        connect(remove, &QToolButton::clicked, m_words, [this, word] { m_words->remove(word); });
        line->addWidget(remove, 0, Qt::AlignVCenter);
        rows->addWidget(row);
        // A line goes below each row but the last: with three words, i runs 2, 1, 0 and the lines
        // follow 2 and 1, giving two dividers. A single word gets none.
        if (i > 0) {
            auto *divider = new QFrame(m_box);
            divider->setObjectName(QStringLiteral("divider"));
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            divider->setForegroundRole(QPalette::Mid);
            rows->addWidget(divider);
        }
    }
}

QStringList DictionaryPage::shownWords() const
{
    QStringList words;
    // Children are found in the order they were created, which is top to bottom because refresh
    // builds the rows that way. Creating them in another order would change this result.
    for (QLabel *label : m_box->findChildren<QLabel *>(QStringLiteral("word")))
        words.append(label->text());
    return words;
}

QList<QToolButton *> DictionaryPage::removeButtons() const
{
    // Same order as shownWords, so the button at an index removes the word at that index.
    return m_box->findChildren<QToolButton *>(QStringLiteral("remove"));
}

int DictionaryPage::dividers() const
{
    return int(m_box->findChildren<QFrame *>(QStringLiteral("divider")).size());
}
