/*
 * Lists the saved snippets, each with a Remove button, above a small form that adds one. Adding
 * and removing do not touch the rows: they change a copy of the settings and store it through
 * SettingsHolder, whose changed() signal leads to refresh(), which rebuilds the rows. Changes made
 * elsewhere therefore arrive by the same path. m_shown holds the list the rows were built from.
 */
#include "Windows/SnippetsEditor.h"

#include "Model/SettingsHolder.h"
#include "Style/ColoredLabel.h"
#include "Style/LayoutRows.h"
#include "Style/TextStyles.h"
#include "Support/Text.h"
#include "Windows/HintField.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The rows' layout is made without a parent and gets one when it is added to the main layout
// below.
SnippetsEditor::SnippetsEditor(SettingsHolder &settings, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_rows(new QVBoxLayout),
      m_cue(new HintField(tr("When I say"), tr("my email"), this)),
      m_text(new HintField(tr("Insert"), QStringLiteral("alex.morgan@example.com"), this)),
      m_add(new QPushButton(tr("Add snippet"), this))
{
    setObjectName(QStringLiteral("snippetsEditor"));
    m_cue->setObjectName(QStringLiteral("snippetCue"));
    m_text->setObjectName(QStringLiteral("snippetText"));
    m_add->setObjectName(QStringLiteral("addSnippet"));
    // Return in either field adds nothing: only the button adds.
    m_add->setAutoDefault(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_rows->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_rows);
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(tr("When I say"), m_cue);
    form->addRow(tr("Insert"), m_text);
    layout->addLayout(form);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_add);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(m_cue, &QLineEdit::textChanged, this, &SnippetsEditor::updateAddButton);
    connect(m_text, &QLineEdit::textChanged, this, &SnippetsEditor::updateAddButton);
    connect(m_add, &QPushButton::clicked, this, &SnippetsEditor::add);
    connect(&m_settings, &SettingsHolder::changed, this, &SnippetsEditor::refresh);
    // Empty fields have sent no textChanged yet, so the button's first state is set by hand.
    updateAddButton();
    refresh();
}

// Builds a snippet from the two fields, or none when either is empty. The cue loses its outer
// spaces, so "  my email " becomes "my email", but the text is kept exactly as typed, since its
// spaces may be wanted. A new id each time lets two snippets with the same cue be told apart.
std::optional<Snippet> SnippetsEditor::snippet(const QString &cue, const QString &text)
{
    const QString trimmed = Text::trimmed(cue, Text::TrimSet::horizontalWhitespace);
    if (trimmed.isEmpty() || text.isEmpty())
        return std::nullopt;
    return Snippet {QUuid::createUuid(), trimmed, text};
}

void SnippetsEditor::add()
{
    const std::optional<Snippet> made = snippet(m_cue->text(), m_text->text());
    if (!made)
        return;
    // Works on a copy of all the settings and stores the whole, so the other settings pass through
    // unchanged.
    TesselSettings settings = m_settings.settings();
    settings.snippets.append(*made);
    m_settings.set(std::move(settings));
    // Clearing fires textChanged, which disables the button again. The snippet holds its own
    // strings and is not affected.
    m_cue->clear();
    m_text->clear();
}

void SnippetsEditor::remove(const QUuid &id)
{
    TesselSettings settings = m_settings.settings();
    // Matches by id and not by position or cue, so a duplicate cue survives. An unknown id removes
    // nothing.
    settings.snippets.removeIf([&id](const Snippet &snippet) { return snippet.id == id; });
    m_settings.set(std::move(settings));
}

// Must accept exactly what snippet() accepts; otherwise the button would be enabled and do
// nothing, or refuse a valid pair.
void SnippetsEditor::updateAddButton()
{
    m_add->setEnabled(!Text::trimmed(m_cue->text(), Text::TrimSet::horizontalWhitespace).isEmpty()
                      && !m_text->text().isEmpty());
}

QList<QPushButton *> SnippetsEditor::removeButtons() const
{
    QList<QPushButton *> buttons;
    // Finds the buttons by the object name refresh() gives them, in row order; the two names must
    // match. Layout items without a widget are skipped.
    for (int i = 0; i < m_rows->count(); ++i)
        if (QWidget *row = m_rows->itemAt(i)->widget())
            buttons << row->findChild<QPushButton *>(QStringLiteral("removeSnippet"));
    return buttons;
}

// Returns the labels as shown, curly quotes included: “my email” and not the bare cue.
QStringList SnippetsEditor::shownCues() const
{
    QStringList cues;
    for (int i = 0; i < m_rows->count(); ++i)
        if (QWidget *row = m_rows->itemAt(i)->widget())
            cues << row->findChild<QLabel *>(QStringLiteral("cue"))->text();
    return cues;
}

void SnippetsEditor::refresh()
{
    const QList<Snippet> &snippets = m_settings.settings().snippets;
    // A change to any setting can lead here. Leaving the rows alone when the snippets are the same
    // keeps the focus on a Remove button.
    if (snippets == m_shown && m_rows->count() == snippets.size())
        return;
    m_shown = snippets;
    // The click that led here may come from a button in one of these rows, so deleting them on the
    // spot would destroy it during its own signal.
    LayoutRows::discardLater(m_rows);
    for (const Snippet &snippet : snippets) {
        auto *row = new QWidget(this);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        auto *cue = new QLabel(QStringLiteral("“") + snippet.cue + QStringLiteral("”"), row);
        cue->setObjectName(QStringLiteral("cue"));
        // The cue is the user's text; without this QLabel could take a cue such as "<b>" for
        // markup.
        cue->setTextFormat(Qt::PlainText);
        cue->setFont(TextStyles::font(TextStyle::body, QFont::DemiBold));
        auto *text = new ColoredLabel(AppColors::secondaryText(), snippet.text, row);
        text->setObjectName(QStringLiteral("snippetText"));
        text->setWordWrap(true);
        // At most two lines of the text, cut at the bottom.
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // With a line spacing of 17 pixels the label stops at 34, and further lines are clipped.
        text->setMaximumHeight(2 * text->fontMetrics().lineSpacing());
        column->addWidget(cue);
        column->addWidget(text);
        line->addLayout(column, 1);
        auto *remove = new QPushButton(tr("Remove"), row);
        remove->setObjectName(QStringLiteral("removeSnippet"));
        remove->setAutoDefault(false);
        // The buttons all read "Remove", so a screen reader needs the cue to tell them apart.
        remove->setAccessibleName(tr("Remove snippet ") + snippet.cue);
        line->addWidget(remove, 0, Qt::AlignTop);
        const QUuid id = snippet.id;
        // The id is copied because the handler outlives the loop's reference. The explicit
        // `this->` is needed since the local button named remove hides the method.
        connect(remove, &QPushButton::clicked, this, [this, id] { this->remove(id); });
        m_rows->addWidget(row);
    }
    // The rows stand above the fields but are made after them.
    LayoutRows::tabInLayoutOrder(this);
}
