#pragma once

// The Gemini API key when the keychain holds none: the environment variable, else the nearest
// ".env" file from a folder upward. The key is never stored, shown or logged here.

#include <QHash>
#include <QString>
#include <optional>

namespace APIKey {

// The environment variable, and the key name looked up in ".env" files.
inline const QString variableName = QStringLiteral("TESSEL_API_KEY");

// The key from `environment`, else from the nearest ".env" file that gives a non-empty value,
// walking from `searchFrom` up to the root. A ".env" file counts only when it is a regular file
// owned by the current user and writable by nobody else.
std::optional<QString> resolve(const QHash<QString, QString> &environment,
                               const QString &searchFrom);

// Every KEY=VALUE assignment of a ".env" text; a later line wins.
QHash<QString, QString> parseDotEnv(const QString &text);

} // namespace APIKey
