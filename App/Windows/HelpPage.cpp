/*
 * Builds a reference page whose texts depend on the talk key in the settings. The static functions
 * rows and notes produce the wording from a key alone; refresh turns it into labels and runs again
 * on every settings change, since the signal does not say which setting changed. The heading,
 * setup button and support line are made once in the constructor. The shown methods read the texts
 * back from the labels, not from the static functions, so they report what is really on the page.
 */
#include "Windows/HelpPage.h"

#include "Model/SettingsHolder.h"
#include "Style/ColoredLabel.h"
#include "Style/Symbols.h"
#include "Style/TextStyles.h"
#include "Tessel.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Empties a layout along with the widgets in it, going into nested layouts first. Widgets are
// deleted at once, which is acceptable only for widgets that are not in the middle of handling an
// event; the layouts cleared here hold just labels.
void clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            delete widget;
        else if (QLayout *inner = item->layout())
            clear(inner);
        // For a nested layout, the item is the layout itself. It has to be emptied before this
        // line, because deleting a layout leaves its widgets alive on the page.
        delete item;
    }
}

} // namespace

HelpPage::HelpPage(SettingsHolder &settings, QWidget *parent)
    : MainWindowPage(QStringLiteral("Help"), 14, parent), m_settings(settings),
      m_grid(new QGridLayout), m_notes(new QVBoxLayout),
      m_setup(new QPushButton(QStringLiteral("Run setup again"), content())),
      m_support(new ColoredLabel(AppColors::secondaryText(),
                                 QStringLiteral("Questions or problems: ") + supportAddress,
                                 content()))
{
    setObjectName(QStringLiteral("helpPage"));
    m_grid->setHorizontalSpacing(18);
    m_grid->setVerticalSpacing(10);
    // The description column takes the spare width, so the key column stays as narrow as its
    // longest entry.
    m_grid->setColumnStretch(1, 1);
    column()->addLayout(m_grid);
    column()->addSpacing(6);
    column()->addWidget(
        MainWindowLayout::label(QStringLiteral("Good to know"),
                                TextStyles::font(TextStyle::headline, QFont::DemiBold), content()));
    m_notes->setSpacing(6);
    column()->addLayout(m_notes);
    auto *divider = new QFrame(content());
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column()->addWidget(divider);
    column()->addWidget(m_setup, 0, Qt::AlignLeft);
    m_support->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column()->addWidget(m_support);
    column()->addStretch(1);

    connect(m_setup, &QPushButton::clicked, this, &HelpPage::setupAsked);
    connect(&m_settings, &SettingsHolder::changed, this, &HelpPage::refresh);
    // Fills the grid and the notes for the first time; until then both layouts are empty.
    refresh();
}

// Only the first two rows name the talk key; the others are the same for every key.
QList<HelpPage::Row> HelpPage::rows(HotkeyKey talkKey)
{
    const QString key = displayName(talkKey);
    return {
        {QStringLiteral("Hold ") + key, QStringLiteral("Talk, then let go to type it")},
        {QStringLiteral("Double-tap ") + key, QStringLiteral("Talk hands-free; tap again to stop")},
        {QStringLiteral("Escape"), QStringLiteral("Cancel while listening")},
        {QStringLiteral("Ctrl+Alt+V"), QStringLiteral("Type your last result again")},
        {QStringLiteral("Click the bar"), QStringLiteral("Start or stop a hands-free dictation")},
    };
}

QStringList HelpPage::notes(HotkeyKey talkKey)
{
    QStringList notes;
    // The function key gets no advice about left and right, so it has four notes where any other
    // key has five.
    if (talkKey != HotkeyKey::function)
        notes.append(QStringLiteral("Use the ") + displayName(talkKey)
                     + QStringLiteral(" key; the one on the left does nothing."));
    notes.append(
        QStringLiteral("Hands-free listening stops by itself after 30 seconds without speech."));
    notes.append(QStringLiteral("Your computer\u2019s speakers are muted while ") + Tessel::name
                 + QStringLiteral(" listens, so music is not written down. Headphones are left "
                                  "alone."));
    notes.append(QStringLiteral("If no text box is selected, your words wait in a small card in "
                                "the corner, already copied."));
    notes.append(QStringLiteral("Click the card above the bar to change a result, by typing or by "
                                "saying how."));
    return notes;
}

void HelpPage::refresh()
{
    const HotkeyKey key = m_settings.settings().talkKey;
    clear(m_grid);
    // Numbering restarts at 0 after clearing, so new labels take the same cells as the old ones.
    int line = 0;
    for (const Row &row : rows(key)) {
        auto *keyLabel = MainWindowLayout::label(
            row.key, TextStyles::font(TextStyle::body, QFont::DemiBold), content());
        keyLabel->setObjectName(QStringLiteral("helpKey"));
        m_grid->addWidget(keyLabel, line, 0, Qt::AlignLeft | Qt::AlignVCenter);
        auto *description
            = new ColoredLabel(AppColors::secondaryText(), row.description, content());
        description->setObjectName(QStringLiteral("helpDescription"));
        m_grid->addWidget(description, line, 1, Qt::AlignLeft | Qt::AlignVCenter);
        ++line;
    }
    clear(m_notes);
    for (const QString &sentence : notes(key)) {
        // Each note is a nested layout holding a symbol and a text, which is why clear has to go
        // deeper than one level.
        auto *entry = new QHBoxLayout;
        entry->setSpacing(6);
        // Left without an object name, so that shownNotes does not collect the symbol as a note.
        auto *symbol = new ColoredLabel(AppColors::secondaryText(),
                                        Symbols::glyph(QStringLiteral("info.circle")), content());
        entry->addWidget(symbol, 0, Qt::AlignTop);
        auto *text = new ColoredLabel(AppColors::secondaryText(), sentence, content());
        text->setObjectName(QStringLiteral("helpNote"));
        // A long note wraps within the page; the symbol is aligned to the top and stays beside its
        // first line.
        text->setWordWrap(true);
        entry->addWidget(text, 1);
        m_notes->addLayout(entry);
    }
}

QList<HelpPage::Row> HelpPage::shownRows() const
{
    QList<Row> shown;
    for (int line = 0; line < m_grid->rowCount(); ++line) {
        auto *key = m_grid->itemAtPosition(line, 0);
        auto *description = m_grid->itemAtPosition(line, 1);
        // A grid layout keeps its row count when items are removed, so a row may have empty cells.
        // The casts below rely on refresh putting nothing but labels into these two columns.
        if (key && description)
            shown.append({static_cast<QLabel *>(key->widget())->text(),
                          static_cast<QLabel *>(description->widget())->text()});
    }
    return shown;
}

QStringList HelpPage::shownNotes() const
{
    QStringList shown;
    // Found in order of creation, which is the order of the notes. Labels of an earlier refresh
    // cannot turn up because clear deletes them immediately.
    for (QLabel *label : content()->findChildren<QLabel *>(QStringLiteral("helpNote")))
        shown.append(label->text());
    return shown;
}
