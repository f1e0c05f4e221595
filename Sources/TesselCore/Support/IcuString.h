#pragma once

// QString and ICU share UTF-16, so a QString is read by ICU in place and indices agree.
// For the .cpp files of Support only.

#include <QString>
#include <unicode/unistr.h>

namespace IcuString {

// A read-only ICU view of the text; it must not outlive `text`.
inline icu::UnicodeString alias(const QString &text)
{
    return icu::UnicodeString(false, reinterpret_cast<const UChar *>(text.utf16()),
                              int32_t(text.size()));
}

inline QString toQString(const icu::UnicodeString &s)
{
    return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
}

} // namespace IcuString
