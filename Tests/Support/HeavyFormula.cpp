#include "Support/HeavyFormula.h"

#include <QStringList>

namespace HeavyFormula {

QString matrix()
{
    QStringList rows;
    for (int i = 1; i <= 30; ++i) {
        QStringList cells;
        for (int j = 1; j <= 30; ++j)
            cells << QStringLiteral("a_{%1,%2}").arg(i).arg(j);
        rows << cells.join(QStringLiteral(" & "));
    }
    return QStringLiteral("\\begin{pmatrix}") + rows.join(QStringLiteral(" \\\\ "))
        + QStringLiteral("\\end{pmatrix}");
}

} // namespace HeavyFormula
