/*
 * Maps each sidebar section to a symbol name and to a character that can be drawn as text. Neither
 * switch has a default, so a compiler that warns about unhandled enumerators will point here when
 * a section is added.
 */
#include "Windows/MainWindowSection.h"

namespace MainWindowSections {

QString symbol(MainWindowSection section)
{
    switch (section) {
    case MainWindowSection::home:
        return QStringLiteral("house");
    case MainWindowSection::history:
        return QStringLiteral("clock.arrow.circlepath");
    case MainWindowSection::dictionary:
        return QStringLiteral("character.book.closed");
    case MainWindowSection::help:
        return QStringLiteral("questionmark.circle");
    }
    // Reached only by a value outside the enumerators; the result is then a null string.
    return {};
}

QString glyph(MainWindowSection section)
{
    switch (section) {
    case MainWindowSection::home:
        return QStringLiteral("\u2302"); // ⌂
    case MainWindowSection::history:
        return QStringLiteral("\u21BB"); // ↻
    case MainWindowSection::dictionary:
        return QStringLiteral("\u2261"); // ≡
    case MainWindowSection::help:
        return QStringLiteral("?");
    }
    return {};
}

} // namespace MainWindowSections
