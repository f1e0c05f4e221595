#pragma once

// The PNG files of a formula picture: the picture itself, and the copy at one pixel per point
// that the clipboard offers.

#include <QByteArray>
#include <QSizeF>

class QImage;

namespace MathImagePng {

// Empty when the picture cannot be encoded.
QByteArray encode(const QImage &picture);
// The picture scaled to `box` (points, whole numbers) at one pixel per point; empty when it
// cannot be made.
QByteArray pointSized(const QImage &picture, QSizeF box);

} // namespace MathImagePng
