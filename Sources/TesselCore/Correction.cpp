/*
 * Compares corrections, testing id, date and mode before the texts, and names the fields of their
 * JSON form.
 */
#include "Correction.h"

#include "Support/JsonFields.h"
#include "Support/Text.h"

bool Correction::operator==(const Correction &other) const
{
    return id == other.id && date == other.date && mode == other.mode
        && Text::canonicallyEqual(said, other.said) && Text::canonicallyEqual(wrote, other.wrote);
}

TESSEL_JSON_FIELDS(Correction, id, date, said, mode, wrote)
