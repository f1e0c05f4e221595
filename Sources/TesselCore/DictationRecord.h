#pragma once

#include "DictationMode.h"
#include "FormatResult.h"
#include "Support/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

// One finished dictation: what was heard, what was written, how and where, and the timings.
struct DictationRecord
{
    QUuid id {};
    QDateTime date {}; // when the result was ready; stored to the whole second
    DictationMode mode = DictationMode::dictate;
    std::optional<QString> appBundleIdentifier {};
    QString transcript {};
    QString output {};
    QStringList spans {}; // LaTeX of every math segment, in order
    FormatResult::Status status = FormatResult::Status::ok;
    double transcribeSeconds = 0;
    double formatSeconds = 0;
    double totalSeconds = 0; // talk key pressed to record made
    bool markedWrong = false;
    std::optional<QString> destination {}; // the name of the insertion profile
    std::optional<QString> note {};
    // Filled in after the insertion.
    std::optional<double> insertSeconds {};
    std::optional<double> afterReleaseSeconds {};
    std::optional<double> audioSeconds {};

    // All fields; texts by canonical equivalence, floats numerically.
    bool operator==(const DictationRecord &other) const;
};

using DictationRecords = QList<DictationRecord>;

// Optional fields are left out when absent; reading requires the eleven others.
void to_json(Json &j, const DictationRecord &record);
void from_json(const Json &j, DictationRecord &record);
