#pragma once

#include <QProxyStyle>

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

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                         SubControl subControl, const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget = nullptr) const override;

private:
    static void drawCheckedBox(const QStyleOption *option, QPainter *painter);
};
