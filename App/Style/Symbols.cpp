/*
 * Looks a symbol name up in a constant hash and returns a one-character string, so a symbol can be
 * set as ordinary label text.
 */
#include "Style/Symbols.h"

#include <QHash>

namespace Symbols {

QString glyph(const QString &name)
{
    // Built on the first call and kept until the program ends; later calls only read it. Two names
    // share "❐", so a glyph can't be mapped back to one name.
    static const QHash<QString, QString> glyphs {
        {QStringLiteral("doc.on.doc"), QStringLiteral("\u2750")}, // ❐
        {QStringLiteral("doc.on.clipboard.fill"), QStringLiteral("\u2750")}, // ❐
        {QStringLiteral("checkmark"), QStringLiteral("\u2713")}, // ✓
        {QStringLiteral("pencil"), QStringLiteral("\u270E")}, // ✎
        {QStringLiteral("flag"), QStringLiteral("\u2690")}, // ⚐
        {QStringLiteral("flag.fill"), QStringLiteral("\u2691")}, // ⚑
        {QStringLiteral("function"), QStringLiteral("\u0192")}, // ƒ
        {QStringLiteral("magnifyingglass"), QStringLiteral("\u2315")}, // ⌕
        {QStringLiteral("return"), QStringLiteral("\u23CE")}, // ⏎
        {QStringLiteral("exclamationmark"), QStringLiteral("!")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("\u26A0")}, // ⚠
        {QStringLiteral("keyboard"), QStringLiteral("\u2328")}, // ⌨
        {QStringLiteral("info.circle"), QStringLiteral("\u2139")}, // ℹ
        {QStringLiteral("text.alignleft"), QStringLiteral("\u2630")}, // ☰
    };
    // Names match exactly, case included: "Pencil" gives the bullet.
    return glyphs.value(name, QStringLiteral("\u2022"));
}

} // namespace Symbols
