#pragma once

#include <QString>

// The symbol images the windows name, drawn as text glyphs that the desktop's fonts carry.
namespace Symbols {

// The glyph for a symbol name ("pencil", "flag.fill", …); an unknown name gives "•".
QString glyph(const QString &name);

} // namespace Symbols
