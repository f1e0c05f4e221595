#pragma once

#include <QString>
#include <QStringList>

class QFont;
class QLabel;

// A wrapped label held to a number of lines: a longer text ends its last line with "…", and the
// whole text stays the label's tooltip and accessible name, so nothing is cut unseen.
namespace LineLimit {

// `text` cut to what `lines` lines can show, so that a very long text (a large formula's LaTeX)
// is never laid out whole; the cut never splits a surrogate pair. Whole for `lines` <= 0.
QString layoutPrefix(const QString &text, int lines);

// The lines of `text` laid out `width` pixels wide in `font`, as a word-wrapped label breaks them.
QStringList wrappedLines(const QString &text, const QFont &font, int width);

// `text` as it shows in `lines` lines `width` pixels wide in `font`: whole when it fits, else
// the lines that fit with the last one elided (only a bounded prefix is laid out). No limit for
// `lines` <= 0; at no width, the prefix.
QString elided(const QString &text, const QFont &font, int width, int lines);

// Shows `text` in `label` (word-wrapped) in at most `lines` lines, again at each new width.
void apply(QLabel *label, const QString &text, int lines);

} // namespace LineLimit
