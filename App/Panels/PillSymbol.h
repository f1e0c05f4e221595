#pragma once

// The named symbols the floating bar shows ("doc.on.clipboard", "return", "exclamationmark",
// "exclamationmark.triangle.fill" and the model's message symbols): a drawn shape for those no
// desktop font carries, a glyph of the shared symbol table otherwise.

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace PillSymbol {

// The width the symbol takes at this pixel size and weight.
double width(const QString &name, int pixelSize, QFont::Weight weight);
// Draws the symbol centred in `box`.
void draw(QPainter &painter, const QString &name, const QRectF &box, int pixelSize,
          QFont::Weight weight, const QColor &colour);

} // namespace PillSymbol
