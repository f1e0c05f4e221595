#pragma once

#include <QProxyStyle>

#include <initializer_list>
#include <utility>

class QPushButton;

// The windows' style: Fusion, with control borders that stay visible in both appearances
// (Fusion draws them a shade darker than the window, invisible on a dark one) and buttons
// that keep room between their text and their border.
class ParloStyle : public QProxyStyle
{
    Q_OBJECT

public:
    static constexpr int buttonTextPadding = 12; // each side of a push button's text
    static constexpr int groupTitleInset = 10; // a group's title from its frame's edge

    ParloStyle();

    // The border of check boxes, radio buttons, fields and buttons: at least 3:1 against the
    // window and field colours of `palette`'s appearance.
    static QColor controlBorder(const QPalette &palette);
    // The frame of a group of settings: at least 3:1 against the window, so sections stay apart.
    static QColor groupFrame(const QPalette &palette);
    // A scroll bar's handle: at least 3:1 against its groove, which is the window's colour.
    static QColor scrollHandle(const QPalette &palette, bool active);
    static QColor scrollGroove(const QPalette &palette);
    // The keyboard focus ring: the accent, at least 3:1 against the window, fields and buttons;
    // on a background where the accent would not stand out (a selected row), the palette's text
    // colour that does.
    static QColor focusRing(const QPalette &palette, const QColor &background = {});
    // The ring that stands out at least 3:1 from every one of `neighbours`: the accent, else the
    // accent made lighter or darker by as little as that takes.
    static QColor focusRingAmong(const QPalette &palette, std::initializer_list<QColor> neighbours);
    // The lightest and the darkest pixel of a push button's or a picker's face.
    static std::pair<QColor, QColor> buttonFace(const QPalette &palette);
    static constexpr qreal focusRingWidth = 2;

    // Return presses a focused push button in every window, not only in dialogs.
    void polish(QWidget *widget) override;
    using QProxyStyle::polish;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                         SubControl subControl, const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget = nullptr) const override;

private:
    static void drawFocusRing(QPainter *painter, const QRectF &rect, const QColor &colour,
                              qreal radius);
    // The ring of a push button that a style sheet draws (the accent-filled one, a link).
    static void drawStyledButtonRing(const QPushButton &button, const QPalette &palette,
                                     QPainter *painter);
    static void drawCheckedBox(const QStyleOption *option, QPainter *painter);
};
