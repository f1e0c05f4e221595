#pragma once

// Reading the lines of the harness's JSON Lines inputs (gold sets, judge pairs) with faults
// told as sentences that name the file, the line and the field.

#include "DictationMode.h"
#include "Eval/EvalFile.h"
#include "Eval/Gold.h"
#include "Support/Json.h"

#include <QFileInfo>
#include <QList>
#include <QString>

namespace EvalFields {

// A required text field. Throws DecodingError naming the field when it is missing or not text.
QString text(const Json &line, const char *field);
// An optional text field: missing or null gives nothing; another type throws.
std::optional<QString> optionalText(const Json &line, const char *field);
// The "mode" field: one of the modes' names.
DictationMode mode(const Json &line);

// The values of a JSON Lines file in file order. Throws EvalFileError when the file cannot be
// read and GoldError at the first line that is not JSON or not a value of T.
template<typename T> QList<T> readLines(const QString &path)
{
    const QString text = EvalFile::readText(path);
    const QString fileName = QFileInfo(path).fileName();
    QList<T> values;
    // Numbered as an editor numbers them: the empty lines count.
    for (const JsonCoding::NumberedLine &line : JsonCoding::numberedJsonLines(text)) {
        try {
            values.append(JsonCoding::decode(line.text.toUtf8()).get<T>());
        } catch (const TesselError &e) {
            throw GoldError::badLine(fileName, line.number, e.description());
        } catch (const Json::exception &e) {
            throw GoldError::badLine(fileName, line.number, QString::fromUtf8(e.what()));
        }
    }
    return values;
}

} // namespace EvalFields
