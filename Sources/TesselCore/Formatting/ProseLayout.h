#pragma once

#include <QSet>
#include <QString>
#include <optional>

struct TesselSettings;

// Fits finished prose to where it goes: e-mail gets its greeting and sign-off on lines of
// their own, chat applications get the user's chat style.
namespace ProseLayout {

// Destination names of mail applications and pages.
const QSet<QString> &emailDestinations();

// The greeting and sign-off expressions (ICU syntax).
const QString &greeting();
const QString &signOff();

// The text as it should be inserted at the destination (name) in the application (id).
QString styled(const QString &text, const std::optional<QString> &destination,
               const std::optional<QString> &app, const TesselSettings &settings);

// The text with its greeting and sign-off on lines of their own.
QString email(const QString &text);

} // namespace ProseLayout
