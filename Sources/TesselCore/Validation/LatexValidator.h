#pragma once

#include <QString>
#include <optional>

// Judges whether a piece of LaTeX is acceptable.
class LatexValidator
{
public:
    virtual ~LatexValidator() = default;

    // Nothing when the LaTeX is acceptable, otherwise why not.
    virtual std::optional<QString> error(const QString &latex, bool displayMode) const = 0;

    bool isValid(const QString &latex, bool displayMode) const
    {
        return !error(latex, displayMode).has_value();
    }
};
