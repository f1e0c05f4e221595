#pragma once

// Raw-text enumerations: `rawValue`, `fromRaw` (nothing for a text that names no case) and
// `allCases` in declaration order. A type opts in by specialising EnumTable with its cases.
//
//   template<> struct EnumTable<DictationMode> {
//       static constexpr std::array cases{ EnumCase{DictationMode::dictate, "dictate"}, ... };
//   };

#include <QHashFunctions>
#include <QString>
#include <array>
#include <optional>
#include <type_traits>
#include <vector>

template<typename E> struct EnumCase
{
    E value;
    const char *raw;
};

template<typename E> struct EnumTable;

template<typename E>
concept RawEnum = requires
{
    EnumTable<E>::cases;
};

template<RawEnum E> QString rawValue(E value)
{
    for (const auto &c : EnumTable<E>::cases) {
        if (c.value == value)
            return QString::fromLatin1(c.raw);
    }
    return {};
}

template<RawEnum E> std::optional<E> fromRaw(const QString &raw)
{
    for (const auto &c : EnumTable<E>::cases) {
        if (raw == QLatin1String(c.raw))
            return c.value;
    }
    return std::nullopt;
}

template<RawEnum E> std::vector<E> allCases()
{
    std::vector<E> result;
    result.reserve(EnumTable<E>::cases.size());
    for (const auto &c : EnumTable<E>::cases)
        result.push_back(c.value);
    return result;
}

// Raw-text enumerations are hashable, so they can key a QHash or fill a QSet.
template<RawEnum E> size_t qHash(E value, size_t seed = 0) noexcept
{
    return qHash(static_cast<std::underlying_type_t<E>>(value), seed);
}
