/*
 * Keeps the bar's current phase and animates between phases, and turns mouse input into taps and
 * drags. Facts and hovering both lead to refresh(), which recomputes the phase, sets the start and
 * target looks and starts the animations; these write progress values that currentLook() and
 * barRect() read back. Meter levels take their own path through pushLevel() and count only while
 * listening. A change of outline is announced with shapeChanged, so the owner can reshape its
 * window.
 */
#include "PillView.h"

#include "Interfaces/MicrophoneLevel.h"
#include "PillHover.h"
#include "PillLayout.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDateTime>
#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainterPath>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace {

constexpr double referenceDate = 978307200; // 2001-01-01T00:00:00Z in Unix seconds

QEasingCurve bezier(QPointF c1, QPointF c2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, {1, 1});
    return curve;
}

QVariantAnimation *progressAnimation(QObject *parent, int ms, const QEasingCurve &curve)
{
    auto *animation = new QVariantAnimation(parent);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(ms);
    animation->setEasingCurve(curve);
    return animation;
}

} // namespace

// One accessible element with the button role: the label, the hint as its description and the
// phase's text as its value. A press action taps the bar.
class PillAccessible : public QAccessibleWidget
{
public:
    explicit PillAccessible(PillView *view) : QAccessibleWidget(view, QAccessible::Button) { }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return PillLook::accessibilityLabel();
        case QAccessible::Description:
            return PillLook::accessibilityHint();
        case QAccessible::Value:
            return view()->accessibilityState();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override
    {
        if (action == pressAction())
            view()->tap();
    }

private:
    PillView *view() const { return static_cast<PillView *>(widget()); }
};

namespace {

// Returning null leaves the object to Qt's other factories. An interface handed back here belongs
// to QAccessible's cache.
QAccessibleInterface *accessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("PillView") && object && object->isWidgetType())
        return new PillAccessible(static_cast<PillView *>(object));
    return nullptr;
}

} // namespace

// hover and layout must not be null and must outlive their use here: both are connected at once
// and read at every refresh or geometry query. An empty clock is replaced by seconds counted from
// referenceDate.
PillView::PillView(PillHover *hover, PillLayout *layout, Callbacks callbacks, QWidget *parent,
                   ReduceMotion reduceMotion, std::function<double()> clock)
    : QWidget(parent), m_hover(hover), m_layout(layout), m_callbacks(std::move(callbacks)),
      m_reduceMotion(std::move(reduceMotion)),
      m_clock(clock ? std::move(clock)
                    : [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0 - referenceDate; }),
      m_phaseAnimation(progressAnimation(this, PillLook::phaseMs, bezier({0.16, 1}, {0.3, 1}))),
      m_fadeAnimation(progressAnimation(this, PillLook::contentFadeMs, bezier({0, 0}, {0.58, 1}))),
      m_strokesAnimation(progressAnimation(this, PillLook::strokesMs, bezier({0, 0}, {0.58, 1}))),
      m_checkAnimation(new QSequentialAnimationGroup(this)), m_dotsTicker(new QTimer(this))
{
    // A static local runs its initialiser once per process, so further views don't install the
    // factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("PillView"));
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_NoSystemBackground);

    // For changes that move the bar's outline. The fade, the strokes and the check alter only what
    // is inside it and so just call update().
    const auto repaint = [this] {
        QWidget::update();
        emit shapeChanged();
    };
    connect(m_phaseAnimation, &QVariantAnimation::valueChanged, this,
            [this, repaint](const QVariant &v) {
                m_progress = v.toDouble();
                repaint();
            });
    connect(m_fadeAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_fade = v.toDouble();
        QWidget::update();
    });
    // finished comes when the fade reaches its end, not when it is stopped midway, so the stop()
    // in refresh() doesn't clear the m_leaving just set there.
    connect(m_fadeAnimation, &QVariantAnimation::finished, this, [this] { m_leaving.reset(); });
    connect(m_strokesAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_strokesProgress = v.toDouble();
        QWidget::update();
    });
    auto *draw
        = progressAnimation(m_checkAnimation, PillLook::checkMs, bezier({0.25, 1}, {0.5, 1}));
    // The pause comes first in the sequence, so the check is complete 50 + 320 = 370 ms after the
    // start.
    m_checkAnimation->addPause(PillLook::checkDelayMs);
    m_checkAnimation->addAnimation(draw);
    connect(draw, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_drawn = v.toDouble();
        QWidget::update();
    });
    // Redraws the dots twenty times a second while they pulse: recognition runs meanwhile, and
    // the main thread draws no more than a slow pulse needs.
    m_dotsTicker->setInterval(PillLook::dotsFrameMs);
    // Repaints just the dots' area; toAlignedRect rounds outwards, so partly covered pixels are
    // included.
    connect(m_dotsTicker, &QTimer::timeout, this,
            [this] { QWidget::update(dotsRect(barRect()).toAlignedRect()); });

    connect(m_hover, &PillHover::isHoveringChanged, this, [this] { refresh(true); });
    connect(m_layout, &PillLayout::offsetChanged, this, repaint);

    m_phase = PillLook::phase(m_facts, m_hover->isHovering());
    // With both ends equal, currentLook() gives this look whatever m_progress holds, so the first
    // phase appears without a transition.
    m_to = m_from = lookFor(m_phase, m_facts.isHandsFree);
    m_animated = !m_reduceMotion();
}

PillView::~PillView() = default;

QSize PillView::sizeHint() const
{
    return {int(PillLook::panelWidth), int(PillLook::panelHeight)};
}

void PillView::setFacts(const PillFacts &facts)
{
    if (facts == m_facts)
        return;
    m_facts = facts;
    refresh(true);
}

void PillView::setMeter(MicrophoneLevel *meter)
{
    // Without this the previous meter would go on feeding levels beside the new one. A null meter
    // simply ends the feed.
    disconnect(m_meterConnection);
    m_meter = meter;
    if (meter)
        m_meterConnection = connect(meter, &MicrophoneLevel::valueChanged, this,
                                    [this](float value) { pushLevel(value); });
}

// The values are size, fill, border and shadow, in that order; only the idle bar has a border.
PillView::Look PillView::lookFor(PillPhase phase, bool handsFree)
{
    const bool idle = phase == PillPhase::idle;
    return {PillLook::barSize(phase, handsFree), idle ? 0.85 : 0.97, idle ? 1.0 : 0.0,
            idle ? 0.06 : 0.22};
}

PillView::Look PillView::currentLook() const
{
    // Halfway from idle to a 128 wide listening bar, t = 0.5 gives a width of 87 and a height of
    // 19.5.
    const double t = m_progress;
    const auto between = [t](double a, double b) { return a + (b - a) * t; };
    return {QSizeF(between(m_from.size.width(), m_to.size.width()),
                   between(m_from.size.height(), m_to.size.height())),
            between(m_from.fill, m_to.fill), between(m_from.border, m_to.border),
            between(m_from.shadow, m_to.shadow)};
}

void PillView::refresh(bool animate)
{
    const PillPhase phase = PillLook::phase(m_facts, m_hover->isHovering());
    const Look target = lookFor(phase, m_facts.isHandsFree);
    if (phase != m_phase) {
        // Asked again at each phase change, and before enterContent(), which decides from it
        // whether the check and the dots move.
        m_animated = !m_reduceMotion();
        // Must run before m_to and m_progress change, since currentLook() reads both. A change in
        // mid-transition then continues from the size on show instead of jumping.
        m_from = currentLook();
        m_to = target;
        m_phaseAnimation->stop();
        m_leaving = m_phase;
        m_phase = phase;
        enterContent(phase);
        if (animate && m_animated) {
            m_progress = 0;
            m_phaseAnimation->start();
        } else {
            m_progress = 1;
        }
        m_fadeAnimation->stop();
        // With reduced motion the size changes at once, but the content still fades, only faster.
        m_fadeAnimation->setDuration(m_animated ? PillLook::contentFadeMs
                                                : PillLook::contentFadeReducedMs);
        m_fade = 0;
        m_fadeAnimation->start();
        if (QAccessible::isActive()) {
            // Sent after m_phase is updated, because accessibilityState() reads it.
            QAccessibleValueChangeEvent event(this, accessibilityState());
            QAccessible::updateAccessibility(&event);
        }
    } else if (target.size != m_to.size) {
        // Hands-free switched within listening: the new width applies at once.
        m_phaseAnimation->stop();
        m_from = m_to = target;
        m_progress = 1;
    }
    // Needed even when phase and size are unchanged: the facts may carry a new message or key
    // name.
    QWidget::update();
    emit shapeChanged();
}

void PillView::enterContent(PillPhase phase)
{
    if (phase == PillPhase::listening) {
        // Clears what the previous dictation left, so the strokes begin at silence.
        m_levels.fill(0);
        m_shownFrom.fill(0);
        m_strokesAnimation->stop();
        m_strokesProgress = 1;
    }
    // Done for every phase, so that a check still being drawn doesn't run on after its phase has
    // ended.
    m_checkAnimation->stop();
    if (phase == PillPhase::done) {
        m_drawn = 0;
        if (m_animated)
            m_checkAnimation->start();
    }
    if (phase == PillPhase::working && m_animated)
        m_dotsTicker->start();
    else
        m_dotsTicker->stop();
}

void PillView::pushLevel(float value)
{
    if (m_phase != PillPhase::listening)
        return;
    // Freezes each stroke where it stands now as the start of the next move: from 0.2 towards 0.6
    // at progress 0.5 gives 0.4. This has to happen before the levels shift, or the strokes would
    // jump when levels arrive faster than the animation ends.
    for (int i = 0; i < PillLook::levelCount; ++i)
        m_shownFrom[i] += (m_levels[i] - m_shownFrom[i]) * m_strokesProgress;
    // Moves the levels one place to the left; the oldest lands at the back, where the new value
    // overwrites it.
    std::rotate(m_levels.begin(), m_levels.begin() + 1, m_levels.end());
    m_levels.back() = value;
    m_strokesAnimation->stop();
    if (m_animated) {
        m_strokesProgress = 0;
        m_strokesAnimation->start();
    } else {
        m_strokesProgress = 1;
    }
    QWidget::update();
}

QSizeF PillView::targetSize() const
{
    return m_to.size;
}

double PillView::offset() const
{
    // Uses the target width and so gives the offset at rest, while barRect() follows the width
    // during the transition.
    return PillLook::barOffset(m_layout->offset(), m_to.size.width());
}

QRectF PillView::barRect() const
{
    const QSizeF size = currentLook().size;
    // The offset is limited anew for the current width, so the bar stays in the panel while it
    // grows. At rest in idle with no offset, the rectangle is 157, 39, 46 × 9, on the panel's
    // bottom edge.
    const double centre
        = PillLook::panelWidth / 2 + PillLook::barOffset(m_layout->offset(), size.width());
    return {centre - size.width() / 2, PillLook::panelHeight - size.height(), size.width(),
            size.height()};
}

QPainterPath PillView::shape() const
{
    const QRectF bar = barRect();
    QPainterPath path;
    // A radius of half the height makes the ends full half circles.
    path.addRoundedRect(bar, bar.height() / 2, bar.height() / 2);
    return path;
}

QString PillView::accessibilityState() const
{
    return PillLook::accessibilityState(m_phase, m_facts);
}

double PillView::checkProgress() const
{
    // Without animation the check never runs through m_drawn, so it counts as fully drawn.
    return m_animated ? m_drawn : 1;
}

std::optional<double> PillView::dotsTime() const
{
    // No time means steady dots: dotOpacity() then gives the same value for each.
    if (m_phase != PillPhase::working || !m_animated)
        return std::nullopt;
    return m_clock();
}

void PillView::tap()
{
    if (m_callbacks.onTap)
        m_callbacks.onTap();
}

void PillView::mousePressEvent(QMouseEvent *event)
{
    // A press beside the capsule is passed on and leaves m_pressAt empty, so the moves and the
    // release after it do nothing here.
    if (event->button() != Qt::LeftButton || !shape().contains(event->position())) {
        event->ignore();
        return;
    }
    // Global coordinates, because the panel moves with the drag and local ones would shift along
    // with it.
    m_pressAt = event->globalPosition();
    m_dragging = false;
}

void PillView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressAt)
        return;
    const QPointF moved = event->globalPosition() - *m_pressAt;
    // Once set, this stays set until the release, so dragging back to the start still ends as a
    // drag and not as a tap.
    if (!m_dragging && std::hypot(moved.x(), moved.y()) >= dragDistance)
        m_dragging = true;
    if (m_dragging && m_callbacks.onDragChanged)
        m_callbacks.onDragChanged();
}

void PillView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressAt)
        return;
    // Copied first, as the press state is cleared before either callback runs.
    const bool dragged = m_dragging;
    m_pressAt.reset();
    m_dragging = false;
    if (dragged) {
        if (m_callbacks.onDragEnded)
            m_callbacks.onDragEnded();
    } else {
        tap();
    }
}
