/*
 * Turns a dictation state into a column of row widgets inside a rounded card. A new state is
 * stored first, then the rows are rebuilt from it, the card is measured, its height reported if it
 * differs from the last one, and the new rows fade in. Rows that change size later come back
 * through a layout request, which only measures and reports. Whether a result can be edited
 * decides the pencil row, the cursor, the click and what a screen reader is offered, through one
 * shared test.
 */
#include "Panels/HUDView.h"

#include "Interfaces/MicrophoneLevel.h"
#include "Panels/LevelMeter.h"
#include "Panels/MathView.h"
#include "Panels/Palette.h"
#include "Panels/PanelLabel.h"
#include "Panels/ProgressRing.h"
#include "Panels/ResultView.h"
#include "Panels/SymbolRow.h"
#include "Style/LayoutRows.h"
#include "Style/TextStyles.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <mutex>

const QString HUDView::transcribingText = QStringLiteral("Transcribing on this computer");
const QString HUDView::confirmingText = QStringLiteral("Return inserts, Escape cancels");
const QString HUDView::editableText = QStringLiteral("Click to change it");

namespace {

// The card is one element for screen readers: its rows' texts, a button while a click changes
// the result.
class AccessibleHUDView : public QAccessibleWidget
{
public:
    explicit AccessibleHUDView(HUDView *view) : QAccessibleWidget(view, QAccessible::Grouping) { }

    HUDView *view() const { return static_cast<HUDView *>(widget()); }
    // The base class holds the fixed role given at construction, so the role is worked out here at
    // each query and follows the card's state.
    QAccessible::Role role() const override
    {
        return view()->isClickable() ? QAccessible::Button : QAccessible::Grouping;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return view()->texts().join(QStringLiteral(", "));
        return QAccessibleWidget::text(t);
    }
    // No children are exposed, since the card's name already holds the texts of its rows and a
    // reader would otherwise meet them twice.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QStringList actionNames() const override
    {
        return view()->isClickable() ? QStringList {pressAction()} : QStringList {};
    }
    void doAction(const QString &action) override
    {
        // Checked again because a screen reader may act on an action list it fetched before the
        // state changed. The signal is the one a mouse click sends.
        if (action == pressAction() && view()->isClickable())
            emit view()->editRequested();
    }
};

// Qt asks the installed factories for an object's class and then for its base classes. Null for
// other names lets the remaining factories answer.
QAccessibleInterface *hudAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(HUDView::staticMetaObject.className()) && object
        && object->isWidgetType())
        return new AccessibleHUDView(static_cast<HUDView *>(object));
    return nullptr;
}

// Factories are global to the process, so the first card installs this one and later cards add no
// duplicates.
void installAccessibility()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(hudAccessible); });
}

// Walks the widget tree depth first. The three known row types give their full text and are not
// entered; other widgets, such as the holder of a working row, are searched for texts inside them.
// The test is for the hidden mark and not for visibility on screen, so a card whose window is not
// shown yet can still be read.
void collectTexts(const QWidget *widget, QStringList &texts)
{
    for (const QObject *child : widget->children()) {
        const auto *childWidget = qobject_cast<const QWidget *>(child);
        if (!childWidget || childWidget->isHidden())
            continue;
        // Mathematics reads as its readable text, drawn or not.
        if (const auto *math = qobject_cast<const MathView *>(childWidget))
            texts << math->fallbackText();
        else if (const auto *row = qobject_cast<const SymbolRow *>(childWidget))
            texts << row->label()->fullText();
        else if (const auto *label = qobject_cast<const PanelLabel *>(childWidget))
            texts << label->fullText();
        else
            collectTexts(childWidget, texts);
    }
}

} // namespace

HUDView::HUDView(std::function<void(int)> resized, QWidget *parent, ReduceMotion reduceMotion)
    : QWidget(parent), m_resized(std::move(resized)), m_reduceMotion(std::move(reduceMotion)),
      m_content(new QWidget(this)), m_rows(new QVBoxLayout(m_content)),
      m_fade(new QVariantAnimation(this))
{
    installAccessibility();
    setFixedWidth(cardWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setAttribute(Qt::WA_Hover);
    auto *outer = new QVBoxLayout(this);
    // The rows get 460 - 2 × 16 = 428 pixels of width.
    outer->setContentsMargins(padding, padding, padding, padding);
    outer->setSpacing(0);
    outer->addWidget(m_content);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(spacing);

    m_fade->setDuration(stateChangeMs);
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    // The effect is looked up at each step because it is replaced by every new fade and absent
    // between fades.
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_content->graphicsEffect()))
            effect->setOpacity(value.toDouble());
    });
    // A graphics effect costs a redirected paint; it only lives while the fade runs.
    connect(m_fade, &QVariantAnimation::finished, this,
            [this] { m_content->setGraphicsEffect(nullptr); });

    // This first build already calls `resized`, because the reported height starts at -1. The
    // callback therefore runs before the constructor returns and must not use the owner's pointer
    // to this view. Everything the rebuild touches has to be set up above.
    rebuild();
}

void HUDView::setState(const DictationState &state)
{
    // An equal state leaves the rows alone, so repeated updates neither rebuild them nor restart
    // the fade.
    if (state == m_state)
        return;
    m_state = state;
    rebuild();
    fadeIn();
}

void HUDView::setLastResultIsEditable(bool editable)
{
    if (editable == m_editable)
        return;
    m_editable = editable;
    // Only a result has a row that depends on the flag. In other states it is just remembered, and
    // the next result's rebuild reads it. There is no fade, since the state itself has not
    // changed.
    if (m_state.kind() == DictationState::Kind::result)
        rebuild();
    setCursor(isClickable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void HUDView::setMeter(MicrophoneLevel *meter)
{
    m_meter = meter;
    // While recording, the rebuild connects the meter to the new source. Otherwise the source
    // waits for the next recording; null leaves the bar without updates.
    if (m_state.kind() == DictationState::Kind::recording)
        rebuild();
}

bool HUDView::isClickable() const
{
    return m_state.kind() == DictationState::Kind::result && m_editable;
}

QStringList HUDView::texts() const
{
    QStringList texts;
    collectTexts(m_content, texts);
    return texts;
}

void HUDView::addRow(QWidget *row)
{
    m_rows->addWidget(row);
}

void HUDView::addWorkingRow(const QString &text)
{
    auto *row = new QWidget(m_content);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    const QFont font = TextStyles::font(TextStyle::headline);
    // The ring is as tall as a line of the headline font, and the label's stretch of 1 gives it
    // the rest of the row.
    layout->addWidget(new ProgressRing(QFontMetrics(font).height(), row), 0, Qt::AlignVCenter);
    layout->addWidget(new PanelLabel(text, font, Palette::ink(), row), 1, Qt::AlignVCenter);
    addRow(row);
}

bool HUDView::isSettled() const
{
    return !m_math || m_math->isSettled();
}

// Meant for the confirming and result states only, as the state's record is dereferenced without a
// check. The earlier formula is offered to the result's row builder, which may return it among the
// new rows.
void HUDView::addResultRows()
{
    // The formula of the earlier state stays typeset when the new one shows the same.
    MathView *kept = m_math;
    const bool waiting = m_state.kind() == DictationState::Kind::confirming;
    for (QWidget *row : ResultView {*m_state.record(), waiting}.rows(m_content, kept)) {
        // Only a formula new to the card is connected. The kept one already is, and a second
        // connection would send `settled` twice.
        if (auto *math = qobject_cast<MathView *>(row); math && math != kept) {
            m_math = math;
            connect(math, &MathView::settled, this, &HUDView::settled);
        }
        // Clearing the pointer marks the formula as used again, which spares it from the deletion
        // below.
        if (row == kept)
            kept = nullptr;
        addRow(row);
    }
    if (kept) {
        kept->deleteLater();
        m_math = nullptr;
    }
}

void HUDView::rebuild()
{
    // The old meter may live on until its deferred deletion, so its updates are cut now.
    QObject::disconnect(m_meterConnection);
    m_levelMeter = nullptr;
    // Taken out of the layout first, so that discarding the rows does not include the formula. It
    // remains a child of the content, and unless hidden it would still be painted at its old
    // place.
    if (m_math) {
        m_rows->removeWidget(m_math);
        m_math->hide();
    }
    LayoutRows::discardLater(m_rows);
    const bool showsResult = m_state.kind() == DictationState::Kind::confirming
        || m_state.kind() == DictationState::Kind::result;
    if (m_math && !showsResult) {
        m_math->deleteLater();
        // The guarded pointer clears itself only when the deletion really happens, so it is
        // cleared here for code that runs before then.
        m_math = nullptr;
    }

    using Kind = DictationState::Kind;
    switch (m_state.kind()) {
    case Kind::recording: {
        const bool equation = m_state.mode() == DictationMode::equation;
        addRow(new SymbolRow(
            QStringLiteral("mic.fill"),
            equation ? QStringLiteral("Listening for an equation") : QStringLiteral("Listening"),
            TextStyles::font(TextStyle::headline), Palette::ink(), Palette::ink(), m_content));
        m_levelMeter = new LevelMeter(m_content, m_reduceMotion);
        if (m_meter) {
            // The new bar is not visible yet, so it takes the current level at once and does not
            // grow from zero.
            m_levelMeter->setLevel(m_meter->value());
            m_meterConnection = connect(m_meter, &MicrophoneLevel::valueChanged, m_levelMeter,
                                        &LevelMeter::setLevel);
        }
        addRow(m_levelMeter);
        break;
    }
    case Kind::transcribing:
        addWorkingRow(transcribingText);
        break;
    case Kind::formatting:
        addWorkingRow(QStringLiteral("Writing LaTeX"));
        break;
    case Kind::inserting:
        addWorkingRow(QStringLiteral("Inserting"));
        break;
    case Kind::confirming:
        addResultRows();
        addRow(new PanelLabel(confirmingText, TextStyles::font(TextStyle::callout),
                              Palette::muted(), m_content));
        break;
    case Kind::result:
        addResultRows();
        if (m_editable)
            addRow(new SymbolRow(QStringLiteral("pencil"), editableText,
                                 TextStyles::font(TextStyle::caption), Palette::accent(),
                                 Palette::accent(), m_content));
        break;
    case Kind::error:
        addRow(new SymbolRow(QStringLiteral("exclamationmark.triangle.fill"),
                             m_state.message().value_or(QString()),
                             TextStyles::font(TextStyle::body, QFont::Medium), Palette::ink(),
                             Palette::warning(), m_content, 8));
        break;
    // Without rows only the padding is left, 16 + 16 = 32 pixels of height.
    case Kind::idle:
        break;
    }
    setCursor(isClickable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The card's accessible name is made of the row texts, so new rows mean a new name.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    // New rows leave the cached size of the content stale until the next layout pass; the new
    // height is wanted now.
    m_content->updateGeometry();
    layout()->activate();
    reportHeight();
}

void HUDView::fadeIn()
{
    // Stopping a fade midway does not send `finished`, so its effect may still be installed.
    // Either branch below removes it, as setting another effect or null deletes the old one.
    m_fade->stop();
    if (m_reduceMotion()) {
        m_content->setGraphicsEffect(nullptr);
        return;
    }
    auto *effect = new QGraphicsOpacityEffect(m_content);
    // Transparent before it is installed, so the new rows are not painted at full strength ahead
    // of the first step.
    effect->setOpacity(0);
    m_content->setGraphicsEffect(effect);
    m_fade->start();
}

// The width asked about is ignored because the card's is fixed. Rows that wrap need the height for
// that width; without them the plain size hint is enough.
int HUDView::heightForWidth(int) const
{
    QLayout *outer = layout();
    return outer->hasHeightForWidth() ? outer->totalHeightForWidth(cardWidth)
                                      : outer->totalSizeHint().height();
}

int HUDView::cardHeight() const
{
    return heightForWidth(cardWidth);
}

QSize HUDView::sizeHint() const
{
    return {cardWidth, cardHeight()};
}

void HUDView::reportHeight()
{
    const int height = cardHeight();
    // A card that is its own window resizes itself; inside a panel, sizing is left to the owner
    // through `resized`.
    if (isWindow() && size() != QSize(cardWidth, height))
        resize(cardWidth, height);
    if (height == m_reportedHeight)
        return;
    // Stored before the call, because the callback may resize the card and lead back here, where
    // the same height must count as reported.
    m_reportedHeight = height;
    if (m_resized)
        m_resized(height);
}

bool HUDView::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // A row that changed its own size (a label rewrapped, a formula drawn) has asked for this
    // pass, which already laid the card out again: only the height is read here. Invalidating
    // the layout in answer would ask for the next pass, and so on for ever.
    if (event->type() == QEvent::LayoutRequest)
        reportHeight();
    return handled;
}

void HUDView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = rect();
    QPainterPath shape;
    shape.addRoundedRect(card, cornerRadius, cornerRadius);
    QColor background = Palette::card();
    background.setAlphaF(float(backgroundOpacity));
    painter.fillPath(shape, background);
    // The border lies inside the card's edge.
    QPainterPath border;
    // A one-pixel line is centred on its path, so an inset of 0.5 makes it cover exactly the
    // outermost pixel. The radius shrinks alike, from 14 to 13.5, to keep the corners parallel.
    border.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5,
                          cornerRadius - 0.5);
    painter.strokePath(border, QPen(Palette::hairline(), 1));
}

void HUDView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    emit hoveringChanged(true);
}

void HUDView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    emit hoveringChanged(false);
}

void HUDView::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    // The release also arrives here when the pointer has left the card with the button held, and
    // that does not count as a click. The state is tested now, as it may have changed since the
    // press.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
        && isClickable())
        emit editRequested();
}
