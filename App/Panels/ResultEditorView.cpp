/*
 * Builds the editing card and keeps it in step with the model and the dictation state. Typing goes
 * from the field through fieldEdited to the model, whose textChanged comes back to modelChanged; a
 * voice edit enters at the model and takes the same way into the field. modelChanged updates
 * field, font and preview, then calls refresh, which a new message or controller state also
 * triggers directly. refresh sets the status, failure row and primary button, fits the field and
 * ends in reportHeight, which passes on a height only when it differs from the last one.
 */
#include "Panels/ResultEditorView.h"

#include "Dictation/DictationController.h"
#include "Insertion/EditableResult.h"
#include "Panels/CardButtons.h"
#include "Panels/MathView.h"
#include "Panels/Palette.h"
#include "Panels/PanelLabel.h"
#include "Panels/PanelTextBox.h"
#include "Panels/ProgressRing.h"
#include "Panels/ResultEditorModel.h"
#include "Panels/SymbolRow.h"
#include "Style/TextStyles.h"
#include "Support/Text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

const QString ResultEditorView::title = QStringLiteral("Edit your result");
const QString ResultEditorView::openedAnnouncement
    = QStringLiteral("Editing your result. Type a change, or hold the talk key and say it.");

namespace {

constexpr int fieldInset = 8; // the text from the field's border, as the desktop's fields keep it

// Sizes are relative to a body font of 13 points: if the body font is 26 points, sized(12) gives
// 24. The body font must be set in points, since pointSizeF() is -1 for one set in pixels.
QFont sized(double points, QFont::Weight weight = QFont::Normal)
{
    QFont font = TextStyles::font(TextStyle::body, weight);
    font.setPointSizeF(font.pointSizeF() * points / 13.0);
    return font;
}

// A controller that is gone counts as not busy, so the card drops its status and the primary
// button depends on the text alone.
bool busy(const QPointer<DictationController> &controller)
{
    if (!controller)
        return false;
    const DictationState::Kind kind = controller->state().kind();
    return kind == DictationState::Kind::recording || kind == DictationState::Kind::transcribing
        || kind == DictationState::Kind::formatting;
}

struct Preview
{
    QString latex;
    bool displayMode = false;
    bool isProse = false;
};

// An equation previews just its math segments, so "x^2" and "y" become "x^2 y" in display mode.
// Other modes hand over the whole text, marked as prose for plain dictation.
Preview previewOf(const QString &text)
{
    const EditableResult::Parsed parsed = EditableResult::parse(text);
    if (parsed.mode == DictationMode::equation) {
        QStringList spans;
        for (const Segment &segment : parsed.segments)
            if (segment.isMath())
                spans << segment.value;
        return {spans.join(u' '), true, false};
    }
    return {text, false, parsed.mode == DictationMode::dictate};
}

} // namespace

QString ResultEditorView::hint(const QString &talkKeyName)
{
    return QStringLiteral("Type a change, or hold ") + talkKeyName
        + QStringLiteral(" and say it: \u201Cmake that x cubed\u201D.");
}

QString ResultEditorView::note(const std::optional<QString> &destination)
{
    if (destination == QStringLiteral("Google Docs"))
        return QStringLiteral("Google Docs equations can\u2019t be swapped automatically yet: "
                              "delete the old one, then Insert types this at your cursor.");
    return QStringLiteral("The old result can\u2019t be taken back automatically: delete it, "
                          "then Insert types this at your cursor.");
}

ResultEditorView::ResultEditorView(std::shared_ptr<ResultEditorModel> editor, bool inPlace,
                                   std::optional<QString> destination,
                                   std::function<void()> replace, std::function<void()> cancel,
                                   std::function<void(int)> resized, QString talkKeyName,
                                   QPointer<DictationController> controller, QWidget *parent)
    : QWidget(parent), m_editor(std::move(editor)), m_inPlace(inPlace),
      m_destination(std::move(destination)), m_replace(std::move(replace)),
      m_cancelAction(std::move(cancel)), m_resized(std::move(resized)),
      m_controller(std::move(controller))
{
    setObjectName(QStringLiteral("ResultEditorView"));
    setAccessibleName(title);
    setFixedWidth(cardWidth);
    setPalette(Palette::light(palette()));

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(spacing);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    // The title takes the free width, so it never wraps.
    titleRow->addWidget(new PanelLabel(title, sized(13, QFont::DemiBold), Palette::ink(), this), 1);
    m_ring = new ProgressRing(QFontMetrics(sized(12)).height(), this);
    titleRow->addWidget(m_ring, 0, Qt::AlignVCenter);
    m_status = new PanelLabel({}, sized(12), Palette::muted(), this);
    m_status->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    titleRow->addWidget(m_status, 0, Qt::AlignVCenter);
    stack->addLayout(titleRow);

    m_field = PanelTextBox::make(m_editor->text(), QStringLiteral("ResultEditorField"),
                                 QStringLiteral("Result text, editable"), fieldInset, this);
    // The card paints the field's border itself, so it has to hear when the field gains or loses
    // focus.
    m_field->installEventFilter(this);
    connect(m_field, &QPlainTextEdit::textChanged, this, &ResultEditorView::fieldEdited);
    stack->addWidget(m_field);

    m_message = new SymbolRow(QStringLiteral("exclamationmark.triangle.fill"), {}, sized(12),
                              Palette::warning(), Palette::warning(), this);
    stack->addWidget(m_message);

    m_hint = new PanelLabel(hint(talkKeyName), sized(12), Palette::muted(), this);
    stack->addWidget(m_hint);

    // Without this row m_note stays null, so noteRow() returns null for an in-place edit.
    if (!m_inPlace) {
        m_note = new SymbolRow(QStringLiteral("info.circle"), note(m_destination), sized(12),
                               Palette::ink(), Palette::accent(), this);
        stack->addWidget(m_note);
    }

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new CardButton(QStringLiteral("Cancel"), CardButtonStyle::secondary, this);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (m_cancelAction)
            m_cancelAction();
    });
    buttons->addWidget(m_cancel);
    const QString primary = m_inPlace ? QStringLiteral("Replace") : QStringLiteral("Insert");
    m_primary = new CardButton(primary, CardButtonStyle::primary, this);
    m_primary->setToolTip(primary + QStringLiteral(" (Ctrl+Return)"));
    connect(m_primary, &QAbstractButton::clicked, this, [this] {
        if (m_replace)
            m_replace();
    });
    buttons->addWidget(m_primary);
    stack->addLayout(buttons);

    bindCardKeys(this, m_cancel, m_primary);

    connect(m_editor.get(), &ResultEditorModel::textChanged, this, &ResultEditorView::modelChanged);
    connect(m_editor.get(), &ResultEditorModel::messageChanged, this, &ResultEditorView::refresh);
    if (m_controller)
        connect(m_controller, &DictationController::stateChanged, this, &ResultEditorView::refresh);
    // Runs last because it reaches the field, the message row, the status and the primary button.
    // It also makes the first height report, so `resized` can be called before the constructor
    // returns.
    modelChanged();
}

ResultEditorView::~ResultEditorView() = default;

bool ResultEditorView::hasMath() const
{
    const EditableResult::Parsed parsed = EditableResult::parse(m_editor->text());
    for (const Segment &segment : parsed.segments)
        if (segment.isMath())
            return true;
    return false;
}

std::optional<QString> ResultEditorView::status() const
{
    // Past this check the controller is known to exist, because busy() is false for a null one.
    if (!busy(m_controller))
        return std::nullopt;
    return m_controller->state().kind() == DictationState::Kind::recording
        ? QStringLiteral("Listening")
        : QStringLiteral("Changing it");
}

void ResultEditorView::fieldEdited()
{
    m_editor->setText(m_field->toPlainText());
}

void ResultEditorView::modelChanged()
{
    // Text typed in the field already matches the model, so the cursor stays where the user is
    // working. A text that came from elsewhere is written in, with the cursor put at its end.
    if (m_field->toPlainText() != m_editor->text()) {
        // Keeps the field from sending the text back through fieldEdited. toPlainText() can differ
        // from what was set, for example by turning non-breaking spaces into ordinary ones, and
        // the model would count that difference as typed.
        const QSignalBlocker block(m_field);
        m_field->setPlainText(m_editor->text());
        m_field->moveCursor(QTextCursor::End);
    }
    const bool math = hasMath();
    QFont font = math ? TextStyles::monospaced(TextStyle::body) : sized(13);
    // Both fonts get the same point size, so the text changes family but not size when math
    // appears or goes.
    font.setPointSizeF(sized(13).pointSizeF());
    m_field->setFont(font);
    if (math) {
        const Preview wanted = previewOf(m_editor->text());
        if (!m_preview) {
            // Made on first need: a web view is costly, and most results hold no math.
            m_preview = new MathView(wanted.latex, wanted.displayMode, wanted.isProse, this);
            m_preview->setAccessibleName({});
            // Index 1 is directly below the title row and above the field.
            static_cast<QVBoxLayout *>(layout())->insertWidget(1, m_preview);
            // A height the preview reports later changes the card's height without any text
            // change, so it needs its own way to reportHeight.
            connect(m_preview, &MathView::heightReported, this, [this] { reportHeight(); });
        } else {
            m_preview->setContent(wanted.latex, wanted.displayMode, wanted.isProse);
        }
    }
    // A preview is hidden rather than deleted when the math goes, and is reused if math comes
    // back.
    if (m_preview)
        m_preview->setVisible(math);
    refresh();
}

void ResultEditorView::refresh()
{
    const std::optional<QString> state = status();
    m_status->setFullText(state.value_or(QString()));
    m_status->setVisible(state.has_value());
    m_ring->setVisible(state.has_value());
    const std::optional<QString> &message = m_editor->message();
    if (message)
        m_message->label()->setFullText(*message);
    m_message->setVisible(message.has_value());
    // Blank text has nothing to insert, and during recording, transcribing or formatting a voice
    // edit may still change the text.
    m_primary->setEnabled(!Text::isBlank(m_editor->text()) && !busy(m_controller));
    // The field's height must be settled before reportHeight measures the card.
    fitField();
    update();
    reportHeight();
}

void ResultEditorView::fitField()
{
    const int width = cardWidth - 2 * padding - 2 * fieldInset;
    const QFontMetrics metrics(m_field->font());
    const QString text
        = m_field->toPlainText().isEmpty() ? QStringLiteral(" ") : m_field->toPlainText();
    const QRect bounds
        = metrics.boundingRect(QRect(0, 0, std::max(width, 1), 100000), Qt::TextWordWrap, text);
    const int wanted = bounds.height() + 2 * fieldInset + 4;
    m_field->setFixedHeight(std::clamp(wanted, fieldMinimum, fieldMaximum));
}

void ResultEditorView::reportHeight()
{
    // Applies pending layout changes, such as rows just shown or hidden, so the measurement below
    // is not out of date.
    if (QLayout *stack = layout())
        stack->activate();
    // heightForWidth() is not positive when the layout has no height that depends on width; the
    // size hint serves then.
    const int height
        = heightForWidth(cardWidth) > 0 ? heightForWidth(cardWidth) : sizeHint().height();
    if (height == m_reported)
        return;
    // Stored before the callback: if the callback resizes this card, resizeEvent comes back here,
    // finds the same height and stops.
    m_reported = height;
    if (m_resized)
        m_resized(height);
}

void ResultEditorView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    PanelTextBox::paintCard(painter, rect(), cornerRadius, m_field->geometry(),
                            m_field->hasFocus());
}

void ResultEditorView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Focus goes to the field on the first show only; a later show leaves it where it was.
    if (!m_focusedOnce) {
        m_focusedOnce = true;
        m_field->setFocus(Qt::OtherFocusReason);
    }
    reportHeight();
}

void ResultEditorView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    reportHeight();
}

bool ResultEditorView::eventFilter(QObject *watched, QEvent *event)
{
    // Only asks for a repaint; the event still goes on to the field.
    if (watched == m_field
        && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}
