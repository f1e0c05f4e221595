#pragma once

#include "Support/Enum.h"

#include <QString>

// The sections of the main window's sidebar, in their order; the raw value is the row's label.
enum class MainWindowSection { home, history, dictionary, help };

template<> struct EnumTable<MainWindowSection>
{
    static constexpr std::array cases {
        EnumCase {MainWindowSection::home, "Home"},
        EnumCase {MainWindowSection::history, "History"},
        EnumCase {MainWindowSection::dictionary, "Dictionary"},
        EnumCase {MainWindowSection::help, "Help"},
    };
};

namespace MainWindowSections {

// The symbol's name ("house", …) and the glyph the sidebar draws for it.
QString symbol(MainWindowSection section);
QString glyph(MainWindowSection section);

} // namespace MainWindowSections
