#include "Style/ParloStyle.h"

#include "Style/AppColors.h"
#include "Style/ColourMix.h"
#include "Style/Contrast.h"
#include "Style/ControlAccessibility.h"
#include "Style/FocusInView.h"

#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

ParloStyle::ParloStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
    ControlAccessibility::install();
    if (qApp)
        FocusInView::install();
}

QColor ParloStyle::controlBorder(const QPalette &palette)
{
    return AppColors::appearanceOf(palette) == Appearance::dark ? QColor(0x8E8E93)
                                                                : QColor(0x767676);
}

QColor ParloStyle::groupFrame(const QPalette &palette)
{
    return AppColors::appearanceOf(palette) == Appearance::dark ? QColor(0x707070)
                                                                : QColor(0x858585);
}

QColor ParloStyle::scrollHandle(const QPalette &palette, bool active)
{
    if (AppColors::appearanceOf(palette) == Appearance::dark)
        return active ? QColor(0xB0B0B4) : QColor(0x8E8E93);
    return active ? QColor(0x505050) : QColor(0x767676);
}

QColor ParloStyle::scrollGroove(const QPalette &palette)
{
    return palette.color(QPalette::Window);
}

QColor ParloStyle::focusRing(const QPalette &palette, const QColor &background)
{
    const QColor accent = AppColors::accentText().resolved(AppColors::appearanceOf(palette));
    if (!background.isValid() || contrastRatio(accent, background) >= 3.0)
        return accent;
    QColor best = accent;
    for (const QPalette::ColorRole role :
         {QPalette::HighlightedText, QPalette::Text, QPalette::WindowText})
        if (contrastRatio(palette.color(role), background) > contrastRatio(best, background))
            best = palette.color(role);
    return best;
}

QColor ParloStyle::focusRingAmong(const QPalette &palette, std::initializer_list<QColor> neighbours)
{
    const auto standsOut = [&](const QColor &ring) {
        return std::all_of(neighbours.begin(), neighbours.end(), [&](const QColor &neighbour) {
            return contrastRatio(ring, neighbour) >= 3.0;
        });
    };
    const QColor accent = AppColors::accentText().resolved(AppColors::appearanceOf(palette));
    if (standsOut(accent))
        return accent;
    for (int percent = 5; percent <= 100; percent += 5)
        for (const QColor &towards : {QColor(Qt::white), QColor(Qt::black)})
            if (const QColor ring = mixed(accent, towards, percent / 100.0); standsOut(ring))
                return ring;
    return focusRing(palette, *neighbours.begin());
}

std::pair<QColor, QColor> ParloStyle::buttonFace(const QPalette &palette)
{
    // As Fusion paints it: the button colour made lighter and less saturated, in a gradient
    // from a quarter lighter at the top (lighter still under the pointer) with a faint white
    // line just inside the border.
    QColor base = palette.color(QPalette::Button);
    base = base.lighter(100 + std::max(1, (180 - qGray(base.rgb())) / 6));
    base.setHsv(base.hue(), int(base.saturation() * 0.75), base.value());
    const QColor top = base.lighter(124);
    return {mixed(top, Qt::white, 40.0 / 255.0), base.darker(104)};
}

void ParloStyle::drawFocusRing(QPainter *painter, const QRectF &rect, const QColor &colour,
                               qreal radius)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(colour, focusRingWidth));
    painter->setBrush(Qt::NoBrush);
    const qreal half = focusRingWidth / 2;
    painter->drawRoundedRect(rect.adjusted(half, half, -half, -half), radius, radius);
    painter->restore();
}

void ParloStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    // Outside dialogs Qt leaves Return to the window; a focused button should answer it as it
    // answers Space. In a dialog the default button's rules stay as they are.
    if (auto *button = qobject_cast<QPushButton *>(widget))
        if (!qobject_cast<QDialog *>(button->window()))
            button->setAutoDefault(true);
}

void ParloStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                    QPainter *painter, const QWidget *widget) const
{
    if (control == CC_ComboBox) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (option->state & State_HasFocus) {
            const auto [lightest, darkest] = buttonFace(option->palette);
            drawFocusRing(
                painter, QRectF(option->rect).adjusted(1, 1, -1, -1),
                focusRingAmong(option->palette,
                               {option->palette.color(QPalette::Window), lightest, darkest}),
                2);
        }
        return;
    }
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Fusion's handle is a shade of the window, nearly invisible on a dark one: a plain groove
    // and a rounded handle in a colour that stands out from it.
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    const QRect groove = subControlRect(CC_ScrollBar, bar, SC_ScrollBarGroove, widget);
    const QRect handle = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->fillRect(groove, scrollGroove(option->palette));
    if (handle.isValid() && (option->state & State_Enabled)) {
        const bool active = (bar->activeSubControls & SC_ScrollBarSlider)
            && (option->state & (State_MouseOver | State_Sunken));
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const QRectF inset = QRectF(handle).adjusted(horizontal ? 1 : 3, horizontal ? 3 : 1,
                                                     horizontal ? -1 : -3, horizontal ? -3 : -1);
        const double radius = std::min(inset.width(), inset.height()) / 2;
        painter->setPen(Qt::NoPen);
        painter->setBrush(scrollHandle(option->palette, active));
        painter->drawRoundedRect(inset, radius, radius);
    }
    painter->restore();
}

void ParloStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                             const QWidget *widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element == CE_PushButton && (option->state & State_HasFocus)) {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (button && (button->features & QStyleOptionButton::Flat))
            drawFocusRing(painter, QRectF(option->rect).adjusted(1, 1, -1, -1),
                          focusRing(option->palette), 3);
        return;
    }
    // Fusion draws no focus on a tab: the current tab of a focused bar gets the ring.
    if (element != CE_TabBarTab)
        return;
    const auto *bar = qobject_cast<const QTabBar *>(widget);
    if (bar && bar->hasFocus() && option->rect == bar->tabRect(bar->currentIndex()))
        drawFocusRing(painter, QRectF(option->rect).adjusted(3, 3, -3, -2),
                      focusRing(option->palette), 3);
}

void ParloStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                               QPainter *painter, const QWidget *widget) const
{
    if (element == PE_FrameFocusRect) {
        // A push button's ring is drawn with its panel (below), or by drawControl when flat; one
        // drawn by a style sheet has no panel of ours and gets its ring here.
        if (const auto *button = qobject_cast<const QPushButton *>(widget)) {
            if (!button->styleSheet().isEmpty() && (option->state & State_HasFocus))
                drawStyledButtonRing(*button, option->palette, painter);
            return;
        }
        // Fusion's ring is a faint shade of the selection, drawn only after Tab: the focus of a
        // check box, tab or list row is drawn as the fields' is, always.
        const auto *focus = qstyleoption_cast<const QStyleOptionFocusRect *>(option);
        const QPalette &palette = option->palette;
        const QColor background = focus && focus->backgroundColor.isValid()
            ? focus->backgroundColor
            : palette.color(QPalette::Window);
        // A selected row's ring lies on its selection, inside its edge, where it stands out
        // from the selection on both sides; round the row it would meet the view as well.
        if (background != palette.color(QPalette::Window)
            && background != palette.color(QPalette::Base)) {
            drawFocusRing(painter, QRectF(option->rect).adjusted(2, 2, -2, -2),
                          focusRingAmong(palette, {background}), 3);
            return;
        }
        drawFocusRing(painter, QRectF(option->rect).adjusted(-1, -1, 1, 1),
                      focusRing(palette, background), 3);
        return;
    }
    if (element == PE_FrameGroupBox) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(groupFrame(option->palette), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter->restore();
        return;
    }
    if ((element == PE_IndicatorCheckBox || element == PE_IndicatorItemViewItemCheck)
        && (option->state & State_On)) {
        drawCheckedBox(option, painter);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    // A multi-line field shows its focus on its frame as a line field does.
    if (element == PE_Frame && (option->state & State_HasFocus)
        && (qobject_cast<const QPlainTextEdit *>(widget)
            || qobject_cast<const QTextEdit *>(widget))) {
        drawFocusRing(painter, option->rect, focusRing(option->palette), 3);
        return;
    }
    switch (element) {
    case PE_IndicatorCheckBox:
    case PE_IndicatorItemViewItemCheck:
    case PE_FrameLineEdit:
    case PE_PanelButtonCommand:
    case PE_IndicatorRadioButton:
        break;
    default:
        return;
    }
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (element == PE_FrameLineEdit && box.width() < 4)
        return;
    // A frame that Fusion leaves out (a flat button, a frameless field) stays out.
    if (element == PE_PanelButtonCommand) {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (button && (button->features & QStyleOptionButton::Flat))
            return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    QColor border = controlBorder(option->palette);
    if (!(option->state & State_Enabled))
        border.setAlphaF(0.5f);
    painter->setPen(QPen(border, 1));
    painter->setBrush(Qt::NoBrush);
    if (element == PE_IndicatorRadioButton)
        painter->drawEllipse(box);
    else
        painter->drawRoundedRect(box, 2, 2);
    painter->restore();
    // The focus ring just inside the border, on the face or field, where it stands out most.
    if ((option->state & State_HasFocus) && (option->state & State_Enabled)
        && (element == PE_PanelButtonCommand || element == PE_FrameLineEdit)) {
        const QPalette &palette = option->palette;
        const auto [lightest, darkest] = buttonFace(palette);
        const QColor ring = element == PE_PanelButtonCommand
            ? focusRingAmong(palette, {palette.color(QPalette::Window), lightest, darkest})
            : focusRing(palette);
        drawFocusRing(painter, QRectF(option->rect).adjusted(1, 1, -1, -1), ring, 2);
    }
}

void ParloStyle::drawStyledButtonRing(const QPushButton &button, const QPalette &palette,
                                      QPainter *painter)
{
    const QRectF whole = QRectF(button.rect());
    if (button.property("prominent").toBool()) {
        // On the accent face, 2 pixels in from its edge: the face's edge stands out from the
        // window, the ring (the face's text colour) from the face on both sides of it.
        const QColor face = palette.color(QPalette::Highlight);
        QColor ring = palette.color(QPalette::HighlightedText);
        if (contrastRatio(ring, face) < 3.0)
            ring = focusRingAmong(palette, {face});
        drawFocusRing(painter, whole.adjusted(2, 2, -2, -2), ring, 3);
        return;
    }
    // A button drawn as a link: the ring round it, on the window or a page's field colour. The
    // window's palette says which: a style sheet's palette may keep the other appearance's.
    const QPalette &around = button.window()->palette();
    drawFocusRing(
        painter, whole,
        focusRingAmong(around, {around.color(QPalette::Window), around.color(QPalette::Base)}), 3);
}

void ParloStyle::drawCheckedBox(const QStyleOption *option, QPainter *painter)
{
    // A checked box is filled with the accent and carries a white tick, as most desktops draw
    // it: a small tick alone in an empty box is easily missed.
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    // The accent text colour stands out from fields and windows in both appearances (3:1 and
    // more); the tick takes the window's colour in dark, where the fill is light.
    const Appearance appearance = AppColors::appearanceOf(option->palette);
    QColor fill = AppColors::accentText().resolved(appearance);
    QColor tick = appearance == Appearance::dark ? option->palette.color(QPalette::Window)
                                                 : QColor(Qt::white);
    if (!(option->state & State_Enabled)) {
        fill = controlBorder(option->palette);
        fill.setAlphaF(0.5f);
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(fill, 1));
    painter->setBrush(fill);
    painter->drawRoundedRect(box, 2, 2);
    QPainterPath path;
    path.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
    path.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
    path.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
    painter->setPen(
        QPen(tick, std::max(1.5, box.width() / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(path);
    painter->restore();
}

QRect ParloStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                                 SubControl subControl, const QWidget *widget) const
{
    QRect rect = QProxyStyle::subControlRect(control, option, subControl, widget);
    // A group's title sits inside its frame, lined up with the rows below it, rather than on
    // the frame's corner.
    if (control == CC_GroupBox
        && (subControl == SC_GroupBoxLabel || subControl == SC_GroupBoxCheckBox))
        rect.translate(groupTitleInset, 0);
    return rect;
}

QSize ParloStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                   const QWidget *widget) const
{
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_PushButton) {
        // `size` is the label's own size; Fusion only pads short labels up to 80 pixels.
        result.setWidth(std::max(result.width(), size.width() + 2 * buttonTextPadding));
    }
    return result;
}
