#include "Correction.h"

#include "Support/Text.h"

bool Correction::operator==(const Correction &other) const
{
    return id == other.id && date == other.date && mode == other.mode
        && Text::canonicallyEqual(said, other.said) && Text::canonicallyEqual(wrote, other.wrote);
}

void to_json(Json &j, const Correction &correction)
{
    j = Json {{"id", correction.id},
              {"date", correction.date},
              {"said", correction.said},
              {"mode", correction.mode},
              {"wrote", correction.wrote}};
}

void from_json(const Json &j, Correction &correction)
{
    JsonCoding::requireObject(j, "Correction");
    correction.id = JsonCoding::required<QUuid>(j, "id");
    correction.date = JsonCoding::required<QDateTime>(j, "date");
    correction.said = JsonCoding::required<QString>(j, "said");
    correction.mode = JsonCoding::required<DictationMode>(j, "mode");
    correction.wrote = JsonCoding::required<QString>(j, "wrote");
}
