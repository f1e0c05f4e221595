#pragma once

// The floating bar, drawn inside its 360 × 48 panel: a thin 46 × 9 sliver at rest that grows
// into a 30-pixel capsule whose width and content tell the dictation's phase. It reads the
// facts the controller hands it and never changes them: a click and a drag go back through the
// callbacks. The bar sits on the panel's bottom edge, shifted sideways by the layout's offset.
//
// A press that moves less than 4 pixels is a click; one that moves 4 pixels or more is a drag.
// Main thread only.

#include "Panels/ReduceMotion.h"
#include "PillLook.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

class MicrophoneLevel;
class PillHover;
class PillLayout;
class QVariantAnimation;
class QSequentialAnimationGroup;

class PillView : public QWidget
{
    Q_OBJECT

public:
    struct Callbacks
    {
        std::function<void()> onTap;
        std::function<void()> onDragChanged;
        std::function<void()> onDragEnded;
    };

    // `reduceMotion` is asked at every phase change; by default the desktop's preference.
    // `clock` gives the dots' frame time in seconds; by default the wall clock.
    PillView(PillHover *hover, PillLayout *layout, Callbacks callbacks, QWidget *parent = nullptr,
             ReduceMotion reduceMotion = {}, std::function<double()> clock = {});
    ~PillView() override;

    static constexpr double dragDistance = 4;

    void setFacts(const PillFacts &facts);
    const PillFacts &facts() const { return m_facts; }
    // The live level the strokes follow while listening; none draws silence.
    void setMeter(MicrophoneLevel *meter);

    PillPhase phase() const { return m_phase; }
    // The bar's size for the phase and its offset, as they will be once animations end.
    QSizeF targetSize() const;
    double offset() const;
    // The bar's rectangle as drawn now, in widget coordinates.
    QRectF barRect() const;
    // The capsule as drawn now: the hit shape and the panel's shape.
    QPainterPath shape() const;
    QString accessibilityState() const;
    // The message's lines as the message phase draws them, each cut where it is cut.
    QStringList messageLines() const;
    // The hint's lines as the hint phase draws them.
    QStringList hintLines() const;
    // The last 16 levels, oldest first.
    const std::array<double, PillLook::levelCount> &levels() const { return m_levels; }
    // How much of the check is drawn (1 when not animated).
    double checkProgress() const;
    // The time the dots are drawn at; none while they stand still.
    std::optional<double> dotsTime() const;

    QSize sizeHint() const override;

signals:
    // The drawn capsule changed size or place.
    void shapeChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Look
    {
        QSizeF size;
        double fill = 0;
        double border = 0; // 0: hairline, 1: accent at 0.55
        double shadow = 0;
    };

    static Look lookFor(PillPhase phase, bool handsFree);
    void refresh(bool animate);
    void enterContent(PillPhase phase);
    void pushLevel(float value);
    Look currentLook() const;
    // Where the pulsing dots are drawn: their redraws repaint only this.
    QRectF dotsRect(const QRectF &bar) const;
    void paintContent(QPainter &painter, PillPhase phase, const QRectF &bar) const;
    void paintStrokes(QPainter &painter, const QRectF &bar) const;
    void paintRow(QPainter &painter, const QRectF &bar, const QString &symbol, int symbolSize,
                  const QColor &symbolColour, const QString &text) const;
    void tap();

    friend class PillAccessible;

    PillHover *m_hover;
    PillLayout *m_layout;
    Callbacks m_callbacks;
    ReduceMotion m_reduceMotion;
    std::function<double()> m_clock;
    PillFacts m_facts;
    QPointer<MicrophoneLevel> m_meter;
    QMetaObject::Connection m_meterConnection;

    PillPhase m_phase = PillPhase::idle;
    bool m_animated = true; // the preference as read at the last phase change
    Look m_from;
    Look m_to;
    double m_progress = 1; // from m_from to m_to
    QVariantAnimation *m_phaseAnimation;

    std::optional<PillPhase> m_leaving; // content fading out
    double m_fade = 1; // the new content's opacity
    QVariantAnimation *m_fadeAnimation;

    std::array<double, PillLook::levelCount> m_levels {};
    std::array<double, PillLook::levelCount> m_shownFrom {};
    double m_strokesProgress = 1;
    QVariantAnimation *m_strokesAnimation;

    double m_drawn = 0;
    QSequentialAnimationGroup *m_checkAnimation;
    QTimer *m_dotsTicker;

    std::optional<QPointF> m_pressAt; // global position of a press on the bar
    bool m_dragging = false;
};
