/*
 * Hashes the two key enums with Qt's integer hash and writes an action as short text for logs,
 * choosing the form by the type its variant holds.
 */
#include "KeyAction.h"

#include <QStringList>

size_t qHash(SpecialKey key, size_t seed) noexcept
{
    // Without the cast to int the call would pick this same overload and recurse without end.
    return ::qHash(int(key), seed);
}

size_t qHash(KeyModifier modifier, size_t seed) noexcept
{
    return ::qHash(int(modifier), seed);
}

QString describe(const KeyAction &action)
{
    return std::visit(
        [](const auto &p) -> QString {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, KeyAction::Text>) {
                return QStringLiteral("text(\"%1\")").arg(p.text);
            } else if constexpr (std::is_same_v<T, KeyAction::Key>) {
                return QStringLiteral("key(%1)").arg(rawValue(p.key));
            } else if constexpr (std::is_same_v<T, KeyAction::Chord>) {
                QStringList names;
                for (const KeyModifier m : p.modifiers)
                    names.append(rawValue(m));
                return QStringLiteral("chord(%1, [%2])")
                    .arg(rawValue(p.key), names.join(QStringLiteral(", ")));
            } else if constexpr (std::is_same_v<T, KeyAction::Pause>) {
                return QStringLiteral("pause(%1)").arg(p.milliseconds);
            } else {
                // This branch takes what the four tests above leave, so a new payload type needs
                // its own branch before it.
                return QStringLiteral("awaitFocusChange(%1)").arg(p.maxMilliseconds);
            }
        },
        action.payload());
}
