/*
 * Encodes pictures to PNG bytes in memory, at full size or scaled down, and reports failure as an
 * empty array.
 */
#include "Platform/MathImagePng.h"

#include <QBuffer>
#include <QImage>

namespace MathImagePng {

QByteArray encode(const QImage &picture)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
        return {};
    return png;
}

QByteArray pointSized(const QImage &picture, QSizeF box)
{
    // Fractions are cut off: 0.9 becomes 0, which the check below turns into an empty result.
    const QSize points(int(box.width()), int(box.height()));
    if (picture.isNull() || points.isEmpty())
        return {};
    const QImage small = picture.scaled(points, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return small.isNull() ? QByteArray() : encode(small);
}

} // namespace MathImagePng
