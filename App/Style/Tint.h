#pragma once

#include "Style/AppColors.h"

#include <QPalette>
#include <initializer_list>

class QWidget;

// Gives `widget` `color` in the palette `roles`, resolved for the appearance where it draws each
// time it is drawn, so the colour follows a later switch of appearance instead of keeping the
// one of the moment it was built.
void tint(QWidget *widget, const DynamicColor &color,
          std::initializer_list<QPalette::ColorRole> roles);
