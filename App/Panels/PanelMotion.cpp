/*
 * Animates a panel's opacity and position, with one animation at a time for each panel. present
 * and dismiss both stop what is running, raise the generation and then either finish at once or
 * hand a new animation to start. The generation captured by a fade-out decides at its end whether
 * it may still hide the panel. fit does not take part in this: it changes the height at once and
 * adjusts a running slide to match.
 */
#include "PanelMotion.h"

#include <QEasingCurve>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <cmath>

namespace {

void bringToFront(QWidget *panel, bool makeKey)
{
    panel->show();
    panel->raise();
    if (makeKey)
        panel->activateWindow();
}

// No start value is set, so the animation begins at the opacity the panel has when it starts. A
// dismiss that interrupts a half-finished present therefore fades from there without a jump.
QPropertyAnimation *opacityAnimation(QWidget *panel, double to, int ms)
{
    auto *animation = new QPropertyAnimation(panel, "windowOpacity");
    animation->setEndValue(to);
    animation->setDuration(ms);
    animation->setEasingCurve(PanelMotion::easeOut());
    return animation;
}

} // namespace

PanelMotion::PanelMotion(ReduceMotion reduceMotion) : m_reduceMotion(std::move(reduceMotion)) { }

QEasingCurve PanelMotion::easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment({0.25, 1}, {0.5, 1}, {1, 1});
    return curve;
}

void PanelMotion::present(QWidget *panel, const QRect &target, bool makeKey)
{
    // A fade-out still running would keep lowering the opacity set here and, its generation
    // being stale, never hide the panel: an invisible panel that still takes clicks.
    stopRunning(panel);
    nextGeneration(panel);

    // A panel more than half opaque counts as shown and snaps to the target. A fade-out caught at
    // 0.7 is undone at once, while one caught at 0.3 starts over from opacity 0.
    if (panel->isVisible() && panel->windowOpacity() > 0.5) {
        panel->setGeometry(target);
        panel->setWindowOpacity(1);
        bringToFront(panel, makeKey);
        return;
    }

    const bool reduce = m_reduceMotion();
    const QRect from = reduce ? target : target.translated(0, slide); // Qt's y grows downwards
    // Made transparent and moved before it is shown, so it does not flash at its old place.
    panel->setWindowOpacity(0);
    panel->setGeometry(from);
    bringToFront(panel, makeKey);

    const int ms = reduce ? presentReducedMs : presentMs;
    auto *group = new QParallelAnimationGroup(panel);
    group->addAnimation(opacityAnimation(panel, 1, ms));
    if (!reduce) {
        auto *frame = new QPropertyAnimation(panel, "geometry");
        frame->setStartValue(from);
        frame->setEndValue(target);
        frame->setDuration(ms);
        frame->setEasingCurve(easeOut());
        group->addAnimation(frame);
    }
    start(panel, group);
}

void PanelMotion::dismiss(QWidget *panel, std::function<void()> completion)
{
    stopRunning(panel);
    const quint64 generation = nextGeneration(panel);

    if (!panel->isVisible()) {
        if (completion)
            completion();
        return;
    }

    QPropertyAnimation *fade
        = opacityAnimation(panel, 0, m_reduceMotion() ? dismissReducedMs : dismissMs);
    fade->setParent(panel);
    // The panel is the connection's context, so the lambda cannot run after the panel is
    // destroyed. Opacity goes back to 1 only once the panel is hidden, and the completion comes
    // last, so it finds the panel already hidden and ready to be shown again.
    QObject::connect(fade, &QAbstractAnimation::finished, panel,
                     [this, panel, generation, completion = std::move(completion)] {
                         if (this->generation(panel) != generation)
                             return;
                         panel->hide();
                         panel->setWindowOpacity(1);
                         if (completion)
                             completion();
                     });
    start(panel, fade);
}

void PanelMotion::fit(QWidget *panel, double height, bool keepTop)
{
    if (!panel->isVisible() || height <= 10)
        return;
    const QRect old = panel->geometry();
    if (std::abs(old.height() - height) <= 0.5)
        return;
    const int newHeight = static_cast<int>(std::lround(height));
    // With y 100, height 50 and a new height of 80, keeping the top leaves y at 100; keeping the
    // bottom edge at 150 moves y to 70. The edge is y plus height because QRect::bottom() is one
    // less.
    const auto fitted = [&](QRect frame) {
        const int bottom = frame.y() + frame.height();
        frame.setHeight(newHeight);
        if (!keepTop)
            frame.moveTop(bottom - newHeight);
        return frame;
    };
    // A slide still running would put the old height back; it ends at the fitted frame instead.
    if (const auto *group = qobject_cast<QParallelAnimationGroup *>(running(panel))) {
        for (int i = 0; i < group->animationCount(); ++i) {
            auto *animation = qobject_cast<QPropertyAnimation *>(group->animationAt(i));
            if (animation && animation->propertyName() == "geometry") {
                // Both ends are fitted, so the slide keeps its distance and its remaining time.
                animation->setStartValue(fitted(animation->startValue().toRect()));
                animation->setEndValue(fitted(animation->endValue().toRect()));
            }
        }
    }
    panel->setGeometry(fitted(old));
}

quint64 PanelMotion::generation(const QWidget *panel) const
{
    const auto found = m_panels.find(panel);
    return found == m_panels.end() ? 0 : found->second.generation;
}

QAbstractAnimation *PanelMotion::running(const QWidget *panel) const
{
    const auto found = m_panels.find(panel);
    if (found == m_panels.end() || !found->second.animation)
        return nullptr;
    // An animation that deletes itself on stopping does so later, from the event loop, so the
    // pointer can still be set after its end. The state check keeps such a one from counting as
    // running.
    QAbstractAnimation *animation = found->second.animation;
    return animation->state() == QAbstractAnimation::Stopped ? nullptr : animation;
}

quint64 PanelMotion::nextGeneration(const QWidget *panel)
{
    // The first call creates the entry at 0 and returns 1, so 0 stays free to mean a panel never
    // presented or dismissed.
    return ++m_panels[panel].generation;
}

void PanelMotion::stopRunning(const QWidget *panel)
{
    if (QAbstractAnimation *animation = running(panel))
        animation->stop(); // deletes itself; a stopped animation does not report finished
}

void PanelMotion::start(QWidget *panel, QAbstractAnimation *animation)
{
    m_panels[panel].animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
