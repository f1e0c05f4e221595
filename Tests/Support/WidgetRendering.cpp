#include "WidgetRendering.h"
#include "Support/TestHome.h"

#include <QColor>
#include <QCoreApplication>
#include <QWidget>

namespace WidgetRendering {

QImage render(QWidget &widget, const QString &name)
{
    QCoreApplication::sendPostedEvents();
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    image.save(TestHome::picturePath(QStringLiteral("parlo-%1.png").arg(name)));
    return image;
}

int inkPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && qGray(c.rgb()) < 180)
                ++count;
        }
    return count;
}

} // namespace WidgetRendering
