#pragma once

// The buttons of the cards that ask for a decision (the result card and the result editor):
// primary, filled with the accent colour and a white label, for the main action; secondary,
// white with a thin accent border and a dark label, for the others. 24 pixels high; they react
// to hover, press, keyboard focus and disabling, and follow the desktop's reduce-motion setting.
//
// The widget keeps 3 pixels around the button's face for the focus ring, which is laid out
// whether or not it shows.

#include "Panels/ReduceMotion.h"
#include <QAbstractButton>
#include <QColor>
#include <functional>

class QVariantAnimation;

enum class CardButtonStyle { primary, secondary };

class CardButton : public QAbstractButton
{
    Q_OBJECT

public:
    // `reduceMotion` is asked at every change of hover or press; by default the desktop's.
    CardButton(const QString &text, CardButtonStyle style, QWidget *parent = nullptr,
               ReduceMotion reduceMotion = {});
    ~CardButton() override;

    static constexpr int faceHeight = 24;
    static constexpr int padding = 12; // each side of the label
    static constexpr int ringOutset = 3;
    static constexpr int cornerRadius = 6;
    static constexpr int ringRadius = 8;
    static constexpr int ringWidth = 2;
    static constexpr double disabledOpacity = 0.45;
    static constexpr double pressedOpacity = 0.88;
    static constexpr double pressedScale = 0.97;
    static constexpr int pressMs = 160;
    static constexpr int hoverMs = 120;
    static QColor deep(); // 002C91: the primary button's face under the pointer

    CardButtonStyle style() const { return m_style; }
    bool isHovering() const { return m_hovering; }
    // The face's colour in the current state, without the hover animation.
    QColor fill() const;
    // The button's face inside the widget.
    QRectF face() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    void setHovering(bool hovering);
    void followPressed();
    void moveTo(QVariantAnimation *animation, double &value, double to);
    bool reduceMotion() const;
    QFont labelFont() const;
    QColor restFill() const;
    QColor hoverFill() const;

    CardButtonStyle m_style;
    ReduceMotion m_reduceMotion;
    bool m_hovering = false;
    bool m_pressedTarget = false;
    double m_hoverAmount = 0; // 0 at rest, 1 under the pointer
    double m_pressAmount = 0; // 0 released, 1 pressed
    QVariantAnimation *m_hoverAnimation;
    QVariantAnimation *m_pressAnimation;
};

// The card's keys within its window: Escape clicks `cancel`, Ctrl+Return and Ctrl+Enter click
// `confirm` (a disabled button does not click).
void bindCardKeys(QWidget *card, QAbstractButton *cancel, QAbstractButton *confirm);
