#pragma once

#include "Correction.h"
#include "DelimiterStyle.h"
#include "DictationMode.h"

#include <QString>
#include <optional>

// What a caller hands to the formatter: a transcript to format, or (with `editing`) a spoken
// instruction that changes an earlier output.
struct FormatRequest
{
    QString transcript {};
    DictationMode mode = DictationMode::dictate;
    DelimiterStyle delimiterStyle = DelimiterStyle::dollar;
    std::optional<QString> notationNotes {};
    Corrections corrections {}; // most relevant first
    std::optional<QString> editing {}; // the output being changed
    std::optional<QString> dictationID {};
    bool isCleanup = false; // prose without mathematics, judged by the caller
};
