#pragma once

#include <QColor>

// The colour `amount` of the way from `from` to `to` (0 gives `from`, 1 gives `to`), each
// channel and the opacity moved in a straight line: the blend of hover, focus and lit states.
QColor mixed(const QColor &from, const QColor &to, double amount);
