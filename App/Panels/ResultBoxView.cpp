/*
 * Builds the card for a result left on the clipboard and runs it from first show to close. Showing
 * the view starts a chain of one-shot clock timers; a tick lowers the time left unless the card is
 * paused, and at zero it calls finish(). Typing, hovering, focus changes and ticks all lead to
 * refresh(), which brings the ring, the button text and the learned row up to date and reports a
 * new height. An edit is saved through finish() or copy(), and m_copied and m_finished keep the
 * two from saving it twice.
 */
#include "Panels/ResultBoxView.h"

#include "Panels/CardButtons.h"
#include "Panels/Palette.h"
#include "Panels/PanelLabel.h"
#include "Panels/PanelTextBox.h"
#include "Panels/ResultCardHost.h"
#include "Style/Symbols.h"
#include "Style/TextStyles.h"
#include "Support/Text.h"
#include "Tessel.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

const QString ResultBoxView::title = QStringLiteral("Copied, not typed");

namespace {

// Limits in pixels for the box's whole height; fitBox() clamps to them, so text beyond the maximum
// no longer makes the card grow.
constexpr int boxMinimum = 40;
constexpr int boxMaximum = 72;
constexpr int boxInset = 8; // the text from the box's border, as the desktop's fields keep it

// The reason's symbol: a glyph, or a drawn padlock, which the desktop's fonts lack.
class ReasonIcon : public QLabel
{
public:
    ReasonIcon(const QString &symbol, const QColor &colour, const QFont &font, QWidget *parent)
        : QLabel(parent), m_lock(symbol == u"lock.fill"), m_colour(colour)
    {
        // For the padlock the label's text stays empty and paintEvent() draws the symbol instead.
        if (!m_lock)
            setText(Symbols::glyph(symbol));
        setFont(font);
        setFixedSize(16, 16);
        setAlignment(Qt::AlignCenter);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, colour);
        setPalette(p);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (!m_lock) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_colour, 1.6));
        // Qt counts angles in sixteenths of a degree from three o'clock, so this is the upper half
        // of an ellipse centred at y 5.5. The two lines carry its ends down from there to 7.5,
        // half a pixel into the body, which starts at 7, so no gap shows.
        painter.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
        painter.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
        painter.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
        QPainterPath body;
        body.addRoundedRect(QRectF(2.5, 7, 11, 8), 1.5, 1.5);
        painter.fillPath(body, m_colour);
    }

private:
    bool m_lock;
    QColor m_colour;
};

// Scales the body font relative to 13: sized(13) keeps its size, and sized(11.5) gives 11.5/13,
// about 88 percent of it.
QFont sized(double points, QFont::Weight weight = QFont::Normal)
{
    QFont font = TextStyles::font(TextStyle::body, weight);
    font.setPointSizeF(font.pointSizeF() * points / 13.0);
    return font;
}

} // namespace

// --- Countdown ---

Countdown::Countdown(QWidget *parent) : QWidget(parent)
{
    setFixedSize(side, side);
    setAccessibleName(label());
}

void Countdown::set(double remaining, double total, bool paused)
{
    // refresh() calls this on each counted tick and focus change; equal values cost neither a
    // repaint nor a new accessible name.
    if (remaining == m_remaining && total == m_total && paused == m_paused)
        return;
    m_remaining = remaining;
    m_total = total;
    m_paused = paused;
    setAccessibleName(label());
    update();
}

QString Countdown::label() const
{
    if (m_paused)
        return QStringLiteral("Paused");
    // Rounded up, as in paintEvent(): 19.1 reads 20 and 0.1 still reads 1, so 0 appears only when
    // the time is over.
    return QStringLiteral("Closes in %1 seconds").arg(int(std::ceil(m_remaining)));
}

void Countdown::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on its path, so half its width is kept free at each side: 2.5 / 2 = 1.25
    // leaves a ring 21.5 across in the 24-pixel square, and the stroke is not cut off.
    const double inset = lineWidth / 2;
    const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(Palette::track(), lineWidth, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(ring);
    // A total of 0 gives an empty ring instead of a division by zero.
    const double fraction = m_total > 0 ? std::clamp(m_remaining / m_total, 0.0, 1.0) : 0;
    // Positive spans run anticlockwise in Qt, hence the minus below: with 10 of 20 seconds left
    // the span is -2880 sixteenths, half a turn.
    if (fraction > 0) {
        painter.setPen(QPen(m_paused ? Palette::muted() : Palette::accent(), lineWidth,
                            Qt::SolidLine, Qt::RoundCap));
        // From the top, clockwise.
        painter.drawArc(ring, 90 * 16, int(-std::lround(fraction * 360 * 16)));
    }
    QFont digits = sized(10.5, QFont::DemiBold);
    digits.setStyleHint(QFont::Monospace);
    painter.setFont(digits);
    painter.setPen(Palette::ink());
    // The digits stay while paused; only the ring's colour and the accessible name show the pause.
    painter.drawText(rect(), Qt::AlignCenter, QString::number(int(std::ceil(m_remaining))));
}

// --- ResultBoxView ---

ResultBoxView::ReasonTexts ResultBoxView::texts(Placement::Reason reason)
{
    // The line is read beneath the card's title, but the announcement is heard alone, so it
    // carries the title's words itself.
    const QString copied = QStringLiteral("Copied, not typed. ");
    switch (reason) {
    case Placement::Reason::nothingFocused:
        return {QStringLiteral("doc.on.clipboard.fill"), Palette::accent(),
                QStringLiteral("No text box was selected. Click one and press Ctrl+V."),
                copied + QStringLiteral("No text box was selected.")};
    case Placement::Reason::notAllowedToType:
        return {QStringLiteral("exclamationmark.triangle.fill"), Palette::warning(),
                Tessel::name
                    + QStringLiteral(" needs Accessibility to type. Press Ctrl+V to paste."),
                copied + Tessel::name + QStringLiteral(" needs Accessibility permission to type.")};
    case Placement::Reason::passwordField:
        return {QStringLiteral("lock.fill"), Palette::accent(),
                Tessel::name + QStringLiteral(" never types into a password field."),
                copied + Tessel::name + QStringLiteral(" never types into a password field.")};
    case Placement::Reason::appChanged:
        return {QStringLiteral("doc.on.clipboard.fill"), Palette::accent(),
                QStringLiteral("You switched apps, so it wasn\u2019t typed. Click where it goes "
                               "and press Ctrl+V."),
                copied + QStringLiteral("You switched apps while ") + Tessel::name
                    + QStringLiteral(" was working.")};
    case Placement::Reason::microphoneStopped:
        return {QStringLiteral("exclamationmark.triangle.fill"), Palette::warning(),
                QStringLiteral("The microphone stopped partway. Only what was heard is here."),
                copied
                    + QStringLiteral("The microphone stopped partway, so only part of it was "
                                     "heard.")};
    case Placement::Reason::notTaken:
        return {QStringLiteral("doc.on.clipboard.fill"), Palette::accent(),
                QStringLiteral("The app didn\u2019t take the text. Click where it goes and press "
                               "Ctrl+V."),
                copied + QStringLiteral("The app didn\u2019t take the text.")};
    case Placement::Reason::notConfirmed:
        return {QStringLiteral("doc.on.clipboard.fill"), Palette::accent(),
                QStringLiteral("It waited for Return and wasn\u2019t typed. Click where it goes "
                               "and press Ctrl+V."),
                copied + QStringLiteral("It waited for Return.")};
    }
    // Reached for a value that no case names: the texts are empty and the colour is invalid.
    return {};
}

ResultBoxView::ResultBoxView(Placement placement, std::function<void()> close,
                             std::shared_ptr<ResultCardHost> host, std::shared_ptr<Clock> clock,
                             QWidget *parent)
    : QWidget(parent), m_placement(std::move(placement)), m_close(std::move(close)),
      m_host(std::move(host)), m_clock(std::move(clock))
{
    setObjectName(QStringLiteral("ResultBoxView"));
    setAttribute(Qt::WA_Hover);
    setAccessibleName(QStringLiteral("Dictation copied, not typed"));
    setAccessibleDescription(keyboardShortcut + QStringLiteral(" goes to this card"));
    setFixedWidth(cardWidth);
    // Always the light look: the panels keep their own colours.
    setPalette(Palette::light(palette()));

    const ReasonTexts reason = texts(m_placement.reason);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(spacing);

    // Row 1: icon, title and reason, countdown.
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    // The reason decides the icon, the line and, further down, whether the "Allow typing" button
    // exists at all.
    auto *icon = new ReasonIcon(reason.icon, reason.colour, sized(13), this);
    icon->setObjectName(QStringLiteral("ResultBoxIcon"));
    header->addWidget(icon, 0, Qt::AlignVCenter);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(1);
    titles->addWidget(new PanelLabel(title, sized(13, QFont::DemiBold), Palette::ink(), this));
    m_reason = new PanelLabel(reason.line, sized(11.5), Palette::muted(), this);
    titles->addWidget(m_reason);
    // The stretch gives the titles all the spare width, which keeps the countdown at the right
    // edge.
    header->addLayout(titles, 1);
    header->addSpacing(4);
    m_countdown = new Countdown(this);
    header->addWidget(m_countdown, 0, Qt::AlignVCenter);
    stack->addLayout(header);

    // Row 2: the text box.
    m_box = PanelTextBox::make(m_placement.record.output, QStringLiteral("ResultBoxText"),
                               QStringLiteral("Dictated text, editable"), boxInset, this);
    m_box->setFont(sized(13));
    m_box->installEventFilter(this);
    // Connected after the box got its text and font: the slot calls refresh(), which uses buttons
    // and a label that do not exist yet at this point.
    connect(m_box, &QPlainTextEdit::textChanged, this, &ResultBoxView::textChanged);
    stack->addWidget(m_box);

    // Row 3: what the copy taught.
    m_learnedLabel = new PanelLabel({}, sized(11.5), Palette::accent(), this);
    // A hidden widget takes no room in a layout, so this row adds to the card's height only once
    // refresh() shows it.
    m_learnedLabel->hide();
    stack->addWidget(m_learnedLabel);

    // Row 4: buttons.
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // For other reasons m_allow stays null, so users of allowButton() must check it.
    if (m_placement.reason == Placement::Reason::notAllowedToType) {
        m_allow = new QPushButton(QStringLiteral("Allow typing"), this);
        m_allow->setFlat(true);
        m_allow->setCursor(Qt::PointingHandCursor);
        m_allow->setFont(sized(12));
        m_allow->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; border: none; background: transparent; "
                           "padding: 0; }")
                .arg(Palette::accent().name()));
        connect(m_allow, &QPushButton::clicked, this, [this] {
            if (m_host)
                m_host->openAccessibilitySettings();
        });
        buttons->addWidget(m_allow);
    }
    buttons->addStretch(1);
    m_closeButton = new CardButton(QStringLiteral("Close"), CardButtonStyle::secondary, this);
    connect(m_closeButton, &QAbstractButton::clicked, this, &ResultBoxView::finish);
    buttons->addWidget(m_closeButton);
    m_primary = new CardButton(QStringLiteral("Done"), CardButtonStyle::primary, this);
    // Decided at the click with the same edited() that refresh() uses for the button's text, so
    // the button does what it says. Once it reads "Copied", a click ends in copy(), which returns
    // at once.
    connect(m_primary, &QAbstractButton::clicked, this, [this] {
        if (edited())
            copy();
        else
            finish();
    });
    buttons->addWidget(m_primary);
    stack->addLayout(buttons);

    bindCardKeys(this, m_closeButton, m_primary);
    // The pause and the box's look depend on which window is active as well as on the box's focus,
    // so focus changes anywhere in the application count. With `this` as context the connection
    // ends with the view.
    connect(qApp, &QApplication::focusChanged, this, [this] { refresh(); });

    // The box gets its height first because refresh() measures the card. Nobody can be connected
    // to heightChanged yet, and the same height is not reported again, so the owner has to measure
    // a new card itself.
    fitBox();
    refresh();
}

ResultBoxView::~ResultBoxView() = default;

QString ResultBoxView::text() const
{
    return m_box->toPlainText();
}

bool ResultBoxView::editing() const
{
    return m_box->hasFocus();
}

void ResultBoxView::focusText()
{
    m_box->setFocus(Qt::OtherFocusReason);
}

// Compares the present text with the result each time, so typing a word and deleting it again
// leaves the card unedited.
bool ResultBoxView::edited() const
{
    return Text::trimmed(text()) != Text::trimmed(m_placement.record.output);
}

bool ResultBoxView::paused() const
{
    // Focus alone does not pause the countdown; the card's window must also be visible and active.
    const bool key = window() && window()->isVisible() && window()->isActiveWindow();
    // m_copied is not cleared again: after a copy the ticks go on without lowering the time, and
    // the delayed close ends the card.
    return m_hovering || (editing() && key) || m_copied;
}

std::optional<QString> ResultBoxView::learnedLine() const
{
    if (!m_learned)
        return std::nullopt;
    // New words come first: a lesson that has both new words and a saved correction shows only the
    // words. One with neither gives no line, and the row stays hidden.
    if (!m_learned->newWords.isEmpty())
        return QStringLiteral("Learned: ") + m_learned->newWords.join(QStringLiteral(", "));
    if (m_learned->savesCorrection)
        return QStringLiteral("Learned how you write this math");
    return std::nullopt;
}

void ResultBoxView::writeClipboard() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // The text goes out as it stands, with the white space at its ends that edited() ignores.
    clipboard->setText(text());
}

void ResultBoxView::finish()
{
    // Close, Done and the end of the countdown all come here; the first one wins and later calls
    // do nothing.
    if (m_finished)
        return;
    m_finished = true;
    m_tick.reset();
    // An unedited result is already on the clipboard, and a copied edit was written and learned by
    // copy(); neither is handled again.
    if (edited() && !m_copied) {
        writeClipboard();
        if (m_host)
            m_host->learn(m_placement.record, text());
    }
    // Comes last because the owner may take the view down in this call.
    if (m_close)
        m_close();
}

void ResultBoxView::copy()
{
    // A second press during the delay would otherwise learn the same edit again and restart the
    // delay.
    if (m_finished || m_copied)
        return;
    writeClipboard();
    if (m_host)
        m_learned = m_host->learn(m_placement.record, text());
    // Both m_learned and m_copied must be set before refresh(), which takes the learned row, the
    // "Copied" text and the pause from them.
    m_copied = true;
    refresh();
    // A lesson with content keeps the card for 2 seconds so that its line can be read; without a
    // host or a lesson it goes after 0.7.
    const double delay
        = m_learned && !m_learned->isEmpty() ? learnedCloseSeconds : copiedCloseSeconds;
    // The timer dies with the view; a replaced card's close is stale anyway.
    m_delayedClose = m_clock->start(delay, [this] {
        // The edit was saved above, so this only marks the card finished, stops the ticks and asks
        // the owner to close.
        m_finished = true;
        m_tick.reset();
        if (m_close)
            m_close();
    });
}

// Leaving the card does not restart the time: the countdown goes on from where it stood. No timer
// needs starting here, since tick() also reschedules itself while paused.
void ResultBoxView::setHovering(bool hovering)
{
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    refresh();
}

void ResultBoxView::tick()
{
    // A set m_tick means that a tick is pending, which showEvent() relies on, so the timer that
    // just fired is dropped first.
    m_tick.reset();
    if (m_finished)
        return;
    if (!paused()) {
        // Whole tenths, so that 200 ticks reach 0 exactly.
        m_remaining = std::max(0.0, std::round((m_remaining - tickSeconds) * 10) / 10);
        // Refreshed before the test so that the ring reaches 0 before the card closes.
        refresh();
        // The exact comparison holds because the value is rounded to tenths and max() stops it at
        // 0.
        if (m_remaining == 0) {
            finish();
            return;
        }
    }
    scheduleTick();
}

void ResultBoxView::scheduleTick()
{
    // Off screen the chain ends here; showEvent() starts it again with the time that was left.
    if (m_finished || !isVisible())
        return;
    m_tick = m_clock->start(tickSeconds, [this] { tick(); });
}

void ResultBoxView::textChanged()
{
    m_remaining = total;
    // Must precede refresh(), whose last step reports the height that the new box gives the card.
    fitBox();
    refresh();
}

void ResultBoxView::refresh()
{
    m_countdown->set(m_remaining, total, paused());
    const bool isEdited = edited();
    m_primary->setText(!isEdited
                           ? QStringLiteral("Done")
                           : (m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy edit")));
    m_primary->setToolTip(isEdited ? QStringLiteral("Copy your edit (Ctrl+Return)")
                                   : QStringLiteral("Done (Ctrl+Return)"));
    // The three texts differ in width, so the layout has to ask for the button's size again.
    m_primary->updateGeometry();
    const std::optional<QString> line = learnedLine();
    m_learnedLabel->setFullText(line.value_or(QString()));
    m_learnedLabel->setVisible(line.has_value());
    m_box->update();
    // The view paints around the box in its own paintEvent(), so a focus change needs a repaint of
    // the card as well as of the box.
    update();
    reportHeight();
}

void ResultBoxView::reportHeight()
{
    // Drops the sizes the layout has cached; otherwise the old height could come back after the
    // box or the learned row changed.
    if (QLayout *stack = layout())
        stack->invalidate();
    const int height = heightForWidth(cardWidth);
    // Qt gives -1 when the layout has no height for a width. The second test keeps the frequent
    // refreshes from emitting the same height again; m_reportedHeight starts at -1, so the first
    // real height passes.
    if (height <= 0 || height == m_reportedHeight)
        return;
    m_reportedHeight = height;
    emit heightChanged(height);
}

void ResultBoxView::fitBox()
{
    // 320 less two paddings of 12 and two insets of 8 leaves 280 pixels, the width at which the
    // text wraps.
    const int width = cardWidth - 2 * padding - 2 * boxInset;
    const QFontMetrics metrics(m_box->font());
    // The height of 100000 merely leaves room for long text. An empty box is measured with a
    // space, so it keeps the height of one line.
    const QRect bounds
        = metrics.boundingRect(QRect(0, 0, std::max(width, 1), 100000), Qt::TextWordWrap,
                               text().isEmpty() ? QStringLiteral(" ") : text());
    const int wanted = bounds.height() + 2 * boxInset + 4;
    m_box->setFixedHeight(std::clamp(wanted, boxMinimum, boxMaximum));
}

void ResultBoxView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    PanelTextBox::paintCard(painter, rect(), cornerRadius, m_box->geometry(),
                            editing() && window() && window()->isActiveWindow());
}

void ResultBoxView::enterEvent(QEnterEvent *event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void ResultBoxView::leaveEvent(QEvent *event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

void ResultBoxView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show event can arrive while a tick is pending; starting another would put off the one
    // already due.
    if (!m_tick)
        scheduleTick();
}

void ResultBoxView::hideEvent(QHideEvent *event)
{
    // A card that is not on screen does not count down.
    m_tick.reset();
    QWidget::hideEvent(event);
}

bool ResultBoxView::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only watched: the base class's answer lets it go on to the box, which still
    // handles its own focus.
    if (watched == m_box && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        refresh();
    return QWidget::eventFilter(watched, event);
}
