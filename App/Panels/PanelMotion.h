#pragma once

// Shows, hides and resizes the floating cards. A card fades in while sliding up by 8 pixels and
// fades out in place. Every present and dismiss raises the panel's generation; a fade-out
// overtaken by a newer present or dismiss of the same panel never hides the panel and never runs
// its completion.
//
// Frames are in Qt's screen coordinates (origin top-left, y growing downwards); callers holding
// bottom-left frames convert them with ScreenCoordinates first. Main thread only.
//
// The application model owns one PanelMotion and hands it to the panel controllers, so that all
// cards share one generation table.

#include "Panels/ReduceMotion.h"
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <unordered_map>

class QAbstractAnimation;
class QEasingCurve;

class PanelMotion
{
public:
    // `reduceMotion` is asked afresh at every present and dismiss.
    explicit PanelMotion(ReduceMotion reduceMotion = {});

    static constexpr int presentMs = 220;
    static constexpr int presentReducedMs = 120;
    static constexpr int dismissMs = 140;
    static constexpr int dismissReducedMs = 100;
    static constexpr int slide = 8;
    // Cubic Bézier with control points (0.25, 1) and (0.5, 1).
    static QEasingCurve easeOut();

    // Shows the panel at `target` and returns at once; the animation runs on. With `makeKey` the
    // panel is activated as it comes to the front, otherwise it shows without taking focus.
    void present(QWidget *panel, const QRect &target, bool makeKey);
    // Hides the panel, then runs `completion` on the main thread. A hidden panel runs it at once,
    // before dismiss returns.
    void dismiss(QWidget *panel, std::function<void()> completion = {});
    // Gives a visible panel a new height at once, keeping its top edge or its bottom edge.
    void fit(QWidget *panel, double height, bool keepTop);

    // The panel's generation: 0 until its first present or dismiss.
    quint64 generation(const QWidget *panel) const;
    // The panel's running present or dismiss animation, if any.
    QAbstractAnimation *running(const QWidget *panel) const;

private:
    struct Entry
    {
        quint64 generation = 0;
        QPointer<QAbstractAnimation> animation;
    };

    quint64 nextGeneration(const QWidget *panel);
    void stopRunning(const QWidget *panel);
    void start(QWidget *panel, QAbstractAnimation *animation);

    ReduceMotion m_reduceMotion;
    std::unordered_map<const QWidget *, Entry> m_panels; // entries are never removed
};
