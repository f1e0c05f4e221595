#pragma once

#include <QColor>

// The contrast ratio of two opaque colours as the accessibility guidelines define it, 1 to 21:
// 4.5 is the least for text, 3 for a control's edge or its focus ring.
double contrastRatio(const QColor &a, const QColor &b);
