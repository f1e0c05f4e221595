#pragma once

#include <QString>

class QFont;
class QLabel;

// A wrapped label held to a number of lines: a longer text ends its last line with "…", and the
// whole text stays the label's tooltip and accessible name, so nothing is cut unseen.
namespace LineLimit {

// `text` as it shows in `lines` lines `width` pixels wide in `font`: whole when it fits, else
// the lines that fit with the last one elided.
QString elided(const QString &text, const QFont &font, int width, int lines);

// Shows `text` in `label` (word-wrapped) in at most `lines` lines, again at each new width.
void apply(QLabel *label, const QString &text, int lines);

} // namespace LineLimit
