#pragma once

#include "Support/Json.h"

#include <QHashFunctions>
#include <QString>
#include <QUuid>

// A spoken cue and the text inserted in its place.
struct Snippet
{
    QUuid id;
    QString cue;
    QString text;

    bool operator==(const Snippet &) const = default;
};

size_t qHash(const Snippet &snippet, size_t seed = 0) noexcept;

void to_json(Json &j, const Snippet &snippet);
void from_json(const Json &j, Snippet &snippet);
