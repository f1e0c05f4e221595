#pragma once

#include "DelimiterStyle.h"
#include "Support/Json.h"

#include <QString>
#include <utility>

// The four texts written around mathematics in pasted text.
struct Delimiters
{
    QString inlineOpen;
    QString inlineClose;
    QString displayOpen;
    QString displayClose;

    Delimiters() = default;
    Delimiters(QString inlineOpen, QString inlineClose, QString displayOpen, QString displayClose)
        : inlineOpen(std::move(inlineOpen)), inlineClose(std::move(inlineClose)),
          displayOpen(std::move(displayOpen)), displayClose(std::move(displayClose))
    { }
    // From an inline pair and a display pair, each (open, close).
    Delimiters(std::pair<QString, QString> inlinePair, std::pair<QString, QString> displayPair)
        : Delimiters(std::move(inlinePair.first), std::move(inlinePair.second),
                     std::move(displayPair.first), std::move(displayPair.second))
    { }

    static const Delimiters &dollar(); // "$" "$" "$$" "$$"
    static const Delimiters &latexBrackets(); // "\(" "\)" "\[" "\]"
    static const Delimiters &raw(); // four empty texts

    bool operator==(const Delimiters &) const = default;
};

// A style's delimiters; `readable` writes its LaTeX with dollar signs.
const Delimiters &delimiters(DelimiterStyle style);

// {"displayClose": …, "displayOpen": …, "inlineClose": …, "inlineOpen": …}; all four required.
void to_json(Json &j, const Delimiters &delimiters);
void from_json(const Json &j, Delimiters &delimiters);
