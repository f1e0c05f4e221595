/*
 * Keeps two levels: the one last set, which is reported to callers and screen readers, and the one
 * drawn, which catches up through a short animation. Setting a level either starts that animation
 * or moves the drawn level at once, and painting uses only the drawn one.
 */
#include "Panels/LevelMeter.h"

#include "Panels/Palette.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Read as a progress bar whose value is the spoken percent.
class AccessibleLevelMeter : public QAccessibleWidget
{
public:
    explicit AccessibleLevelMeter(LevelMeter *meter)
        : QAccessibleWidget(meter, QAccessible::ProgressBar, QStringLiteral("Input level"))
    { }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return LevelMeter::accessibleValue(static_cast<const LevelMeter *>(widget())->level());
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *levelMeterAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(LevelMeter::staticMetaObject.className()) && object
        && object->isWidgetType())
        return new AccessibleLevelMeter(static_cast<LevelMeter *>(object));
    return nullptr;
}

void installAccessibility()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(levelMeterAccessible); });
}

// The radius is half the height: 3 for the 6-pixel bar, so a fill of the minimum width 6 is a
// circle.
QPainterPath capsule(const QRectF &rect)
{
    QPainterPath path;
    const double radius = rect.height() / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

LevelMeter::LevelMeter(QWidget *parent, ReduceMotion reduceMotion)
    : QWidget(parent), m_reduceMotion(std::move(reduceMotion)), m_blend(new QVariantAnimation(this))
{
    installAccessibility();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(barHeight);
    setAccessibleName(QStringLiteral("Input level"));
    m_blend->setDuration(blendMs);
    m_blend->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_blend, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shown = value.toDouble();
        update();
    });
}

void LevelMeter::setLevel(float level)
{
    const bool changed = level != m_level;
    m_level = level;
    // Stopped first so that an old blend cannot overwrite the level drawn below.
    m_blend->stop();
    // A hidden bar has no movement to show, so it jumps and is right when it appears.
    if (!isVisible() || m_reduceMotion()) {
        m_shown = level;
        update();
    } else {
        // Starts from what is drawn, not from the previous target. If a blend from 0.2 to 0.8 has
        // reached 0.5 when 0.3 arrives, the bar runs from 0.5 to 0.3 without a jump.
        m_blend->setStartValue(m_shown);
        m_blend->setEndValue(double(level));
        m_blend->start();
    }
    // Repeated equal levels are not announced.
    if (changed && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, accessibleValue(level));
        QAccessible::updateAccessibility(&event);
    }
}

double LevelMeter::fillWidth(double width, float level)
{
    // At width 428 a level of 0.25 fills 107 pixels, while 0.01 would give 4.28 and is raised to
    // 6. A level above 1 gives more than the width, and painting cuts it at the widget's edge.
    return std::max(width * double(level), double(minimumFill));
}

double LevelMeter::fillWidth() const
{
    // Uses the level set, so during a blend this is the width the bar is heading for.
    return fillWidth(width(), m_level);
}

QString LevelMeter::accessibleValue(float level)
{
    const double percent = std::trunc(double(level) * 100);
    return QString::number(qint64(percent)) + QStringLiteral(" percent");
}

QSize LevelMeter::sizeHint() const
{
    return {120, barHeight};
}

QSize LevelMeter::minimumSizeHint() const
{
    return {minimumFill, barHeight};
}

void LevelMeter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.fillPath(capsule(QRectF(0, 0, width(), barHeight)), Palette::track());
    painter.fillPath(capsule(QRectF(0, 0, fillWidth(width(), float(m_shown)), barHeight)),
                     Palette::accent());
}
