/*
 * Asks for the corrected text of one dictation, showing the transcript above an editor that starts
 * with the stored output. Each edit re-evaluates canSave, which decides whether the save button is
 * enabled and is asked again on the click. Accepting closes the dialog first and then emits the
 * text; the ways of rejecting it all meet in the rejected signal, which is passed on as cancelled.
 * The record is a copy, so the sheet does not depend on the caller's object.
 */
#include "Windows/FixSheet.h"

#include "Style/LiveStyleSheet.h"
#include "Style/ParloStyle.h"

#include "Style/ColoredLabel.h"
#include "Style/TextStyles.h"
#include "Support/Text.h"
#include "Tessel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Groups a heading closely with what belongs to it: 4 pixels inside the group, against 14 between
// groups in the outer column.
QVBoxLayout *stack(QVBoxLayout *parent)
{
    auto *result = new QVBoxLayout;
    result->setSpacing(4);
    parent->addLayout(result);
    return result;
}

ColoredLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new ColoredLabel(AppColors::secondaryText(), text, parent);
    label->setFont(TextStyles::font(TextStyle::caption, QFont::DemiBold));
    return label;
}

} // namespace

FixSheet::FixSheet(const DictationRecord &record, QWidget *parent)
    : QDialog(parent), m_record(record), m_editor(new QPlainTextEdit(this)),
      m_save(new QPushButton(QStringLiteral("Save fix"), this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setWindowTitle(QStringLiteral("Fix this result"));
    // Blocks the parent window while the sheet is open, but not unrelated windows.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(520);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    auto *title = new QLabel(QStringLiteral("Fix this result"), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(TextStyles::font(TextStyle::title3, QFont::Bold));
    column->addWidget(title);

    QVBoxLayout *said = stack(column);
    said->addWidget(heading(QStringLiteral("You said"), this));
    auto *transcript = new QLabel(record.transcript, this);
    // Dictated text may contain angle brackets, which must appear as they are.
    transcript->setTextFormat(Qt::PlainText);
    transcript->setWordWrap(true);
    transcript->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    transcript->setFont(TextStyles::font(TextStyle::body));
    said->addWidget(transcript);

    QVBoxLayout *should = stack(column);
    should->addWidget(heading(QStringLiteral("It should be"), this));
    m_editor->setPlainText(record.output);
    m_editor->setFont(TextStyles::monospaced(TextStyle::body));
    m_editor->setMinimumHeight(90);
    // Tab moves on to the buttons instead of inserting a tab character, so the sheet can be worked
    // by keyboard.
    m_editor->setTabChangesFocus(true);
    m_editor->setAccessibleName(QStringLiteral("Corrected result"));
    // One field: the rounded border and the text area share the field's colour, with the
    // desktop's usual room inside the border.
    liveStyleSheet(m_editor, [](const QWidget &editor) {
        const QPalette around
            = editor.parentWidget() ? editor.parentWidget()->palette() : QApplication::palette();
        // Border and padding add up to 7 pixels in both states, 2 + 5 with focus and 1 + 6
        // without, so the text does not shift when the focus changes.
        const bool focused = editor.hasFocus();
        return QStringLiteral("QPlainTextEdit { border: %1px solid %2; border-radius: 6px; "
                              "padding: %3px; background: %4; color: %5; }")
            .arg(focused ? 2 : 1)
            .arg((focused ? AppColors::accentText().resolved(&editor)
                          : ParloStyle::controlBorder(around))
                     .name())
            .arg(focused ? 5 : 6)
            .arg(around.color(QPalette::Base).name(), around.color(QPalette::Text).name());
    });
    should->addWidget(m_editor);
    auto *hint = new ColoredLabel(
        AppColors::secondaryText(),
        QStringLiteral("Write math in LaTeX, between dollar signs inside a sentence. ")
            + Tessel::name
            + QStringLiteral(" will follow this the next time you say something similar."),
        this);
    hint->setFont(TextStyles::font(TextStyle::callout));
    hint->setWordWrap(true);
    should->addWidget(hint);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    m_save->setDefault(true);
    // An auto-default button becomes the default while it has focus; switching that off leaves the
    // role with the save button.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (!canSave(wanted(), m_record.output))
            return;
        // Read before closing. done() emits its own signals first, so listeners to finished and
        // accepted run before saved, and they must not delete the sheet directly because it still
        // has to emit.
        const QString text = wanted();
        done(QDialog::Accepted);
        emit saved(text);
    });
    // Escape and the window's close button reject too.
    connect(this, &QDialog::rejected, this, &FixSheet::cancelled);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &FixSheet::updateSave);
    // The editor was filled before the connection was made, so the button's first state has to be
    // computed here.
    updateSave();
}

QString FixSheet::wanted() const
{
    return m_editor->toPlainText();
}

bool FixSheet::canSave(const QString &wanted, const QString &output)
{
    // The comparison is exact: changing "x" to "x " counts as a fix, while a text of spaces alone
    // does not.
    return !Text::isBlank(wanted) && wanted != output;
}

void FixSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Set on showing, so the user can type at once instead of starting on a button.
    m_editor->setFocus(Qt::OtherFocusReason);
}

void FixSheet::updateSave()
{
    m_save->setEnabled(canSave(wanted(), m_record.output));
}
