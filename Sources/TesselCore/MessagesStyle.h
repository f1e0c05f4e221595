#pragma once

#include "Support/Enum.h"

#include <QSet>
#include <QString>
#include <optional>

// How far one-line messages in chat applications are made to read like chat messages.
enum class MessagesStyle { normal, casual, veryCasual };

template<> struct EnumTable<MessagesStyle>
{
    static constexpr std::array cases {
        EnumCase {MessagesStyle::normal, "normal"},
        EnumCase {MessagesStyle::casual, "casual"},
        EnumCase {MessagesStyle::veryCasual, "veryCasual"},
    };
};

// The label of the style picker.
QString displayName(MessagesStyle style);

// The prose text in the chat style, for the frontmost application's id and the destination's
// name. Only one-line messages in chat applications change.
QString apply(MessagesStyle style, const QString &text, const std::optional<QString> &app,
              const std::optional<QString> &destination);

namespace MessagesStyles {

// Application ids (desktop-file ids) of chat applications.
const QSet<QString> &chatApps();
// Destination names of chat applications and chat pages.
const QSet<QString> &chatNames();

} // namespace MessagesStyles
