#include "Palette.h"

#include "Style/AppColors.h"

namespace {

QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

} // namespace

namespace Palette {

QColor card()
{
    return QColor(255, 255, 255);
}

QColor ink()
{
    return QColor(0x0B, 0x1B, 0x3B);
}

QColor muted()
{
    return QColor(0x4A, 0x58, 0x78);
}

QColor accent()
{
    return QColor(0x00, 0x38, 0xB8);
}

QColor warning()
{
    return QColor(0xB3, 0x26, 0x1E);
}

QColor track()
{
    return withOpacity(accent(), 0.12);
}

QColor hairline()
{
    return withOpacity(accent(), 0.18);
}

QPalette light(QPalette)
{
    // Every role from the windows' light palette, so no control of a card keeps a colour of a
    // dark desktop.
    QPalette base = AppColors::palette(Appearance::light);
    base.setColor(QPalette::Text, ink());
    base.setColor(QPalette::WindowText, ink());
    base.setColor(QPalette::Base, card());
    base.setColor(QPalette::Window, card());
    return base;
}

} // namespace Palette
