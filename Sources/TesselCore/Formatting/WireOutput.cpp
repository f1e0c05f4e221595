/*
 * Turns an answer's wire segments into formatter segments and defines their JSON field mapping.
 */
#include "WireOutput.h"

#include "Support/JsonFields.h"

Segment WireSegment::segment() const
{
    return kind == QLatin1String("math") ? Segment::math(content) : Segment::text(content);
}

TESSEL_JSON_FIELDS(WireSegment, kind, content)
TESSEL_JSON_FIELDS(WireOutput, segments)
