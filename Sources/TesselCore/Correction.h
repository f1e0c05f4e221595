#pragma once

#include "DictationMode.h"
#include "Support/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

// A learned fix: what the user said and what they wanted written for it.
struct Correction
{
    QUuid id {};
    QDateTime date {};
    QString said {};
    DictationMode mode = DictationMode::dictate;
    QString wrote {}; // trimmed of white space and line breaks

    // Texts compare by canonical equivalence, case and spacing significant.
    bool operator==(const Correction &other) const;
};

using Corrections = QList<Correction>;

void to_json(Json &j, const Correction &correction);
void from_json(const Json &j, Correction &correction);
