/*
 * Builds a LaTeX pmatrix whose size grows with the row count.
 */
#include "Support/HeavyFormula.h"

#include <QStringList>

namespace HeavyFormula {

QString matrix(int rows)
{
    QStringList lines;
    for (int i = 1; i <= rows; ++i) {
        QStringList cells;
        for (int j = 1; j <= 30; ++j)
            cells << QStringLiteral("a_{%1,%2}").arg(i).arg(j);
        lines << cells.join(QStringLiteral(" & "));
    }
    // Joining puts separators only between rows; zero rows leave an empty pmatrix.
    return QStringLiteral("\\begin{pmatrix}") + lines.join(QStringLiteral(" \\\\ "))
        + QStringLiteral("\\end{pmatrix}");
}

} // namespace HeavyFormula
