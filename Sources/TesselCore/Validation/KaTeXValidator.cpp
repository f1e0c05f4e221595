/*
 * Blank LaTeX gets a fixed message; the rest goes to the engine, which must outlive the validator.
 */
#include "Validation/KaTeXValidator.h"

#include "Support/Text.h"
#include "Validation/KaTeXEngine.h"

std::optional<QString> KaTeXValidator::error(const QString &latex, bool displayMode) const
{
    if (Text::isBlank(latex))
        return QStringLiteral("Empty math span");
    return engine->parseError(latex, displayMode);
}
