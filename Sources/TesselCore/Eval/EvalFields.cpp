/*
 * Takes single fields out of one decoded JSON line and turns a missing or mistyped one into a
 * DecodingError with a readable sentence. The readers go through member, which settles that the
 * line is an object and the field is present, then check the type themselves and report through
 * fault.
 */
#include "EvalFields.h"

#include <QStringList>

namespace EvalFields {

namespace {

// The start of a wrong value, enough to find it in the file.
QString shown(const Json &value)
{
    const QString text = QString::fromStdString(value.dump());
    return text.size() > 40 ? text.left(40) + QStringLiteral("…") : text;
}

[[noreturn]] void fault(const QString &sentence)
{
    throw DecodingError(DecodingError::Kind::dataCorrupted, sentence);
}

const Json &member(const Json &line, const char *field)
{
    // Checked first so that a line such as [1, 2] is not reported as having a missing field.
    if (!line.is_object())
        fault(QStringLiteral("The line is not a JSON object."));
    const auto it = line.find(field);
    if (it == line.end() || it->is_null())
        fault(QStringLiteral("The field \"%1\" is missing.").arg(QLatin1String(field)));
    return *it;
}

} // namespace

QString text(const Json &line, const char *field)
{
    const Json &value = member(line, field);
    if (!value.is_string())
        fault(QStringLiteral("The field \"%1\" must be text, not %2.")
                  .arg(QLatin1String(field), shown(value)));
    return QString::fromStdString(value.get<std::string>());
}

std::optional<QString> optionalText(const Json &line, const char *field)
{
    // A line that is not an object falls through to text, which throws the fitting error.
    if (line.is_object() && (!line.contains(field) || line.at(field).is_null()))
        return std::nullopt;
    return text(line, field);
}

DictationMode mode(const Json &line)
{
    const Json &value = member(line, "mode");
    QStringList names;
    for (const DictationMode mode : allCases<DictationMode>())
        names.append(rawValue(mode));
    // A value that is not a string ends in the same error as an unknown name.
    const auto parsed = value.is_string()
        ? fromRaw<DictationMode>(QString::fromStdString(value.get<std::string>()))
        : std::nullopt;
    if (!parsed)
        fault(QStringLiteral("The field \"mode\" holds %1, which is not a mode: use %2.")
                  .arg(shown(value), names.join(QStringLiteral(", "))));
    return *parsed;
}

} // namespace EvalFields
