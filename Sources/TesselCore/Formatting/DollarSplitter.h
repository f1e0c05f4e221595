#pragma once

#include "Segment.h"

#include <QString>

// Cuts a text at unescaped dollar signs into text and math segments: «The area is $\pi r^2$.»
// gives the text «The area is », the math «\pi r^2» and the text «.».
namespace DollarSplitter {

// An escaped dollar («\$») stays in the text with its backslash; a dollar left open stays in
// the last text segment.
Segments split(const QString &text);

} // namespace DollarSplitter
