#include "Deadline.h"

#include <cmath>
#include <limits>

namespace Deadline {

QString Missed::description() const
{
    return QStringLiteral("It took too long.");
}

double detail::limitSeconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    // The limit is a whole number of nanoseconds (fractions dropped), at most 2^64 - 1.
    const double nanoseconds = std::floor(seconds * 1e9);
    if (nanoseconds >= double(std::numeric_limits<quint64>::max()))
        return double(std::numeric_limits<quint64>::max()) / 1e9;
    return nanoseconds / 1e9;
}

} // namespace Deadline
