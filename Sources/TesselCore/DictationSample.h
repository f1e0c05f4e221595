#pragma once

// One shared sample of the system's work: a dictation that was inserted, or a user's correction
// of a result. Sent to the vendor service in batches when the user agreed to share.

#include "Support/Json.h"

#include <QDateTime>
#include <QString>
#include <optional>

struct DictationSample
{
    enum class Kind { dictation, correction };

    Kind kind = Kind::dictation;
    QString transcript; // what the recogniser heard
    QString output; // what was written (for a correction: the text before the user's change)
    std::optional<QString> corrected; // the user's text; absent in dictation samples
    std::optional<QString> app; // the target application's id
    QString mode; // the dictation mode's raw text
    QString language;
    QString status; // "ok", "repaired" or "fellBack"
    std::optional<QString> dictation; // the recording's id, 36 upper-case characters
    bool personal = false; // the destination is a personal messaging, mail or note application
    QString at; // ISO 8601, UTC, whole seconds, "Z"

    DictationSample() = default;
    // The time becomes the `at` text at once; the sample never holds it as a number.
    DictationSample(Kind kind, QString transcript, QString output, std::optional<QString> corrected,
                    std::optional<QString> app, QString mode, QString language, QString status,
                    std::optional<QString> dictation, bool personal, const QDateTime &time);

    bool operator==(const DictationSample &) const = default;
};

template<> struct EnumTable<DictationSample::Kind>
{
    static constexpr std::array cases {
        EnumCase {DictationSample::Kind::dictation, "dictation"},
        EnumCase {DictationSample::Kind::correction, "correction"},
    };
};

// Keys are the field names; absent optionals are left out. Reading is strict: every key that is
// always written must be there with the right type, or the whole sample fails (DecodingError).
void to_json(Json &j, const DictationSample &sample);
void from_json(const Json &j, DictationSample &sample);
