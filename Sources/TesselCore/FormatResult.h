#pragma once

#include "DictationMode.h"
#include "Segment.h"
#include "Support/Json.h"

#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <optional>

// What the formatter gives back.
struct FormatResult
{
    enum class Status { ok, repaired, fellBack };

    QString text {}; // the segments assembled with the request's delimiter style
    QStringList spans {}; // LaTeX of every math segment, in order
    bool hasMath = false;
    Segments segments {};
    Status status = Status::ok;
    std::optional<QString> problem {};
    qint64 llmCalls = 0;
    double latencySeconds = 0;
    std::optional<double> attemptSeconds {};
    bool anyFromCache = false;
    DictationMode resolvedMode = DictationMode::dictate;

    bool operator==(const FormatResult &) const = default;
};

template<> struct EnumTable<FormatResult::Status>
{
    static constexpr std::array cases {
        EnumCase {FormatResult::Status::ok, "ok"},
        EnumCase {FormatResult::Status::repaired, "repaired"},
        EnumCase {FormatResult::Status::fellBack, "fellBack"},
    };
};

// The hash of a status is the hash of its raw text.
size_t qHash(FormatResult::Status status, size_t seed = 0) noexcept;

void to_json(Json &j, const FormatResult &result);
void from_json(const Json &j, FormatResult &result);
