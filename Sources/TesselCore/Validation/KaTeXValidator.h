#pragma once

#include "Validation/LatexValidator.h"

class KaTeXEngine;

// Validates LaTeX with KaTeX: blank input is refused without asking KaTeX, anything else is
// judged by KaTeX as it stands.
struct KaTeXValidator : LatexValidator
{
    explicit KaTeXValidator(const KaTeXEngine &engine) : engine(&engine) { }

    std::optional<QString> error(const QString &latex, bool displayMode) const override;

    const KaTeXEngine *engine;
};
