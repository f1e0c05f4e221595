/*
 * Keeps one shared set of delimiters for dollar signs, brackets and raw text, maps each style to
 * one of them, and converts a set to and from a JSON object with four named texts.
 */
#include "Delimiters.h"

const Delimiters &Delimiters::dollar()
{
    // A function-local static is built on the first call and lives until the program ends, so
    // callers may keep the reference. It can also be used while other files' statics are
    // initialised.
    static const Delimiters value(QStringLiteral("$"), QStringLiteral("$"), QStringLiteral("$$"),
                                  QStringLiteral("$$"));
    return value;
}

const Delimiters &Delimiters::latexBrackets()
{
    static const Delimiters value(QStringLiteral("\\("), QStringLiteral("\\)"),
                                  QStringLiteral("\\["), QStringLiteral("\\]"));
    return value;
}

const Delimiters &Delimiters::raw()
{
    static const Delimiters value;
    return value;
}

const Delimiters &delimiters(DelimiterStyle style)
{
    switch (style) {
    case DelimiterStyle::dollar:
    case DelimiterStyle::readable:
        return Delimiters::dollar();
    case DelimiterStyle::latexBrackets:
        return Delimiters::latexBrackets();
    case DelimiterStyle::raw:
        return Delimiters::raw();
    }
    // A value that no case names falls back to dollar signs.
    return Delimiters::dollar();
}

void to_json(Json &j, const Delimiters &delimiters)
{
    j = Json {{"inlineOpen", delimiters.inlineOpen},
              {"inlineClose", delimiters.inlineClose},
              {"displayOpen", delimiters.displayOpen},
              {"displayClose", delimiters.displayClose}};
}

void from_json(const Json &j, Delimiters &delimiters)
{
    // Settles that the value is an object before its fields are looked up by name.
    JsonCoding::requireObject(j, "Delimiters");
    delimiters.inlineOpen = JsonCoding::required<QString>(j, "inlineOpen");
    delimiters.inlineClose = JsonCoding::required<QString>(j, "inlineClose");
    delimiters.displayOpen = JsonCoding::required<QString>(j, "displayOpen");
    delimiters.displayClose = JsonCoding::required<QString>(j, "displayClose");
}
