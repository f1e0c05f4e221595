#pragma once

#include "Style/Appearance.h"

#include <QColor>
#include <QPalette>
#include <QtGlobal>

class QWidget;

// A text colour with one value for light and one for dark appearances, chosen each time it is
// resolved, so text follows a switch of appearance on its next draw.
class DynamicColor
{
public:
    constexpr DynamicColor(quint32 light, quint32 dark) : m_light(light), m_dark(dark) { }

    QColor resolved(Appearance appearance) const;
    // The value for the appearance in effect where `widget` draws.
    QColor resolved(const QWidget *widget) const;

private:
    quint32 m_light;
    quint32 m_dark;
};

// The coloured text of every window. Views name these members and never hold raw text colours.
namespace AppColors {

const DynamicColor &secondaryText();
const DynamicColor &warningText();
const DynamicColor &successText();
const DynamicColor &errorText();
const DynamicColor &accentText();

// The appearance in effect where `widget` draws: one forced on it or an ancestor (snapshots),
// else the lightness of its window's palette, which follows the desktop's preference
// (WindowAppearance), so text colours always match the background they are drawn on.
Appearance appearance(const QWidget *widget);
Appearance appearanceOf(const QPalette &palette);

// Forces an appearance on `widget` and everything inside it, with a matching palette.
void forceAppearance(QWidget *widget, Appearance appearance);
QPalette palette(Appearance appearance);

} // namespace AppColors
