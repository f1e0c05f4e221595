#pragma once

// The look of the sign-in provider buttons ("Continue with Apple", "Continue with Google"): a
// rounded 340 by 40 button in the provider's colours, a tint while hovered or pressed, a slight
// shrink while pressed, and an accent ring 3 points outside it while it has keyboard focus.

#include "Panels/ReduceMotion.h"
#include <QColor>
#include <QPushButton>
#include <QSize>
#include <functional>

class QVariantAnimation;

struct ProviderButtonStyle
{
    enum class Kind { apple, google };

    struct Colors
    {
        QColor foreground; // label, press and hover tint
        QColor background;
        QColor border;
    };

    Kind kind = Kind::apple;
    bool dark = false;

    Colors colors() const;

    static constexpr QSize buttonSize {340, 40};
    // The focus ring reaches this far beyond the button on every side.
    static constexpr int focusOutset = 3;
    // The opacity of the foreground tint laid over the background.
    static double tint(bool pressed, bool hovering);
    // The scale about the centre.
    static double scale(bool pressed, bool reduceMotion);
};

// A push button drawn in ProviderButtonStyle. Its colours follow the appearance in effect where
// it draws; the desktop's reduce-motion preference turns the press and hover animations off.
class ProviderButton : public QPushButton
{
    Q_OBJECT

public:
    // `reduceMotion`: asked at each change of state; by default the desktop's preference.
    ProviderButton(ProviderButtonStyle::Kind kind, const QString &text, QWidget *parent = nullptr,
                   ReduceMotion reduceMotion = {});

    ProviderButtonStyle style() const;
    bool hovering() const { return m_hovering; }
    // The button proper inside the widget, which leaves room for the focus ring.
    QRectF buttonRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    void animate(QVariantAnimation *animation, double target, int milliseconds);

    ProviderButtonStyle::Kind m_kind;
    ReduceMotion m_reduceMotion;
    bool m_hovering = false;
    // 0 to 1: how far the press and hover feedback has come.
    double m_pressed = 0;
    double m_hovered = 0;
    QVariantAnimation *m_pressAnimation;
    QVariantAnimation *m_hoverAnimation;
};
