#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// Facts about the insertion target, filled by the frontmost-application provider. Every field
// has a default, so a destination can be built from the application id alone.
struct Destination
{
    std::optional<QString> bundleIdentifier; // the application's desktop-file id on Linux
    std::optional<QString> appVersion;
    std::optional<QUrl> url; // the page shown when the application is a browser
    bool inMathQuillField = false;
    std::optional<QString> selectedText;
    std::optional<QString> textBeforeCursor;
    std::optional<bool> focusTakesText; // absent when it cannot be told
    // The focus shows no text to accessibility (or its selection could not be read whole), so
    // whether anything is selected cannot be told.
    bool selectionUnreadable = false;

    bool operator==(const Destination &) const = default;
};
