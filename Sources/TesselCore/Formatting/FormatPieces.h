#pragma once

#include "FormatResult.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Long transcripts are formatted in pieces cut at sentence ends; the pieces' results are joined.
namespace FormatPieces {

// The pieces of a text longer than `limit` characters, or nothing when it needs no cutting.
std::optional<QStringList> pieces(const QString &text, qsizetype limit);
// The pieces' results, in piece order, as one result.
FormatResult joined(const QList<FormatResult> &results);

} // namespace FormatPieces
