#pragma once

#include <QColor>
#include <QPalette>

// The fixed colours of every floating panel. They do not follow the desktop's light or dark
// palette, so the panels look the same under both.
namespace Palette {

QColor card(); // white: card backgrounds
QColor ink(); // 0B1B3B: main text
QColor muted(); // 4A5878: secondary text
QColor accent(); // 0038B8: progress, meter fill, primary buttons, focus rings
QColor warning(); // B3261E: warning and error symbols and notes
QColor track(); // accent at opacity 0.12: the meter's track
QColor hairline(); // accent at opacity 0.18: one-point borders

// `base` with the cards' ink and face: the panels keep the light look whatever the desktop's.
QPalette light(QPalette base);

} // namespace Palette
