#include "Style/ParloStyle.h"

#include "Style/AppColors.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>

ParloStyle::ParloStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) { }

QColor ParloStyle::controlBorder(const QPalette &palette)
{
    return AppColors::appearanceOf(palette) == Appearance::dark ? QColor(0x8E8E93)
                                                                : QColor(0x767676);
}

void ParloStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                               QPainter *painter, const QWidget *widget) const
{
    QProxyStyle::drawPrimitive(element, option, painter, widget);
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
