#pragma once

// The thin input-level bar of the heads-up card and the voice lab: a 6-pixel track in the full
// width offered, and over it from the leading edge a fill of width max(width × level, 6), so even
// silence shows a dot. The level is not clamped. Level changes blend over 80 ms unless the
// desktop asks for reduced motion. Screen readers read it as "Input level" with a percent value.

#include "Panels/ReduceMotion.h"
#include <QWidget>
#include <functional>

class QVariantAnimation;

class LevelMeter : public QWidget
{
    Q_OBJECT

public:
    // `reduceMotion` is asked at every level change; by default the desktop's.
    explicit LevelMeter(QWidget *parent = nullptr, ReduceMotion reduceMotion = {});

    static constexpr int barHeight = 6;
    static constexpr int minimumFill = 6;
    static constexpr int blendMs = 80;

    float level() const { return m_level; }
    void setLevel(float level);

    // The fill's width for the current level at the current width.
    double fillWidth() const;
    static double fillWidth(double width, float level);
    // "23 percent" for 0.237: the level in whole percent, truncated towards zero.
    static QString accessibleValue(float level);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ReduceMotion m_reduceMotion;
    float m_level = 0;
    double m_shown = 0; // the level drawn, behind `m_level` while blending
    QVariantAnimation *m_blend;
};
