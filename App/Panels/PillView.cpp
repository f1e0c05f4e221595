#include "PillView.h"

#include "Interfaces/MicrophoneLevel.h"
#include "Palette.h"
#include "PillHover.h"
#include "PillLayout.h"
#include "PillSymbol.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDateTime>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace {

constexpr double referenceDate = 978307200; // 2001-01-01T00:00:00Z in Unix seconds
constexpr double strokeWidth = 3;
constexpr double strokeSpacing = 3;
constexpr double stopSide = 8;
constexpr double rowSpacing = 8;
constexpr double dotSide = 5;
constexpr double dotSpacing = 6;
constexpr double padding = 12;
constexpr double symbolSpacing = 6;

QEasingCurve bezier(QPointF c1, QPointF c2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, {1, 1});
    return curve;
}

QVariantAnimation *progressAnimation(QObject *parent, int ms, const QEasingCurve &curve)
{
    auto *animation = new QVariantAnimation(parent);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(ms);
    animation->setEasingCurve(curve);
    return animation;
}

QColor mixed(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(colour.alphaF() * alpha));
    return colour;
}

QFont textFont()
{
    QFont font;
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

// `text` broken after the words that fill `room`, and the rest.
QStringList twoLines(const QString &text, const QFontMetricsF &metrics, double room)
{
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    QString first;
    qsizetype taken = 0;
    for (; taken < words.size(); ++taken) {
        const QString tried = first.isEmpty() ? words[taken] : first + u' ' + words[taken];
        if (!first.isEmpty() && metrics.horizontalAdvance(tried) > room)
            break;
        first = tried;
    }
    const QString rest = words.mid(taken).join(u' ');
    return rest.isEmpty() ? QStringList {first} : QStringList {first, rest};
}

// A row's text as drawn in `room`: one line; or, too long for one, two a size smaller, each cut
// at its end when even they do not hold it.
struct RowText
{
    QFont font;
    QStringList lines;
};

RowText rowText(const QString &text, double room)
{
    RowText row {textFont(), {text}};
    if (QFontMetricsF(row.font).horizontalAdvance(text) > room) {
        row.font.setPixelSize(11);
        row.lines = twoLines(text, QFontMetricsF(row.font), room);
    }
    const QFontMetricsF metrics(row.font);
    for (QString &line : row.lines)
        line = metrics.elidedText(line, Qt::ElideRight, room);
    return row;
}

double rowRoom(const QRectF &bar, double symbolWidth)
{
    return std::max(0.0, bar.width() - 2 * padding - symbolWidth - symbolSpacing);
}

// The first `fraction` of a polyline, measured along its length.
QPainterPath trimmed(const QPainterPath &path, double fraction)
{
    QPainterPath result;
    if (path.elementCount() == 0 || fraction <= 0)
        return result;
    const double target = path.length() * std::min(fraction, 1.0);
    result.moveTo(path.elementAt(0));
    double walked = 0;
    for (int i = 1; i < path.elementCount(); ++i) {
        const QPointF from = path.elementAt(i - 1);
        const QPointF to = path.elementAt(i);
        const double length = std::hypot(to.x() - from.x(), to.y() - from.y());
        if (walked + length >= target) {
            const double t = length > 0 ? (target - walked) / length : 0;
            result.lineTo(from + (to - from) * t);
            break;
        }
        result.lineTo(to);
        walked += length;
    }
    return result;
}

} // namespace

// One accessible element with the button role: the label, the hint as its description and the
// phase's text as its value. A press action taps the bar.
class PillAccessible : public QAccessibleWidget
{
public:
    explicit PillAccessible(PillView *view) : QAccessibleWidget(view, QAccessible::Button) { }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return PillLook::accessibilityLabel();
        case QAccessible::Description:
            return PillLook::accessibilityHint();
        case QAccessible::Value:
            return view()->accessibilityState();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override
    {
        if (action == pressAction())
            view()->tap();
    }

private:
    PillView *view() const { return static_cast<PillView *>(widget()); }
};

namespace {

QAccessibleInterface *accessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("PillView") && object && object->isWidgetType())
        return new PillAccessible(static_cast<PillView *>(object));
    return nullptr;
}

} // namespace

PillView::PillView(PillHover *hover, PillLayout *layout, Callbacks callbacks, QWidget *parent,
                   ReduceMotion reduceMotion, std::function<double()> clock)
    : QWidget(parent), m_hover(hover), m_layout(layout), m_callbacks(std::move(callbacks)),
      m_reduceMotion(std::move(reduceMotion)),
      m_clock(clock ? std::move(clock)
                    : [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0 - referenceDate; }),
      m_phaseAnimation(progressAnimation(this, PillLook::phaseMs, bezier({0.16, 1}, {0.3, 1}))),
      m_fadeAnimation(progressAnimation(this, PillLook::contentFadeMs, bezier({0, 0}, {0.58, 1}))),
      m_strokesAnimation(progressAnimation(this, PillLook::strokesMs, bezier({0, 0}, {0.58, 1}))),
      m_checkAnimation(new QSequentialAnimationGroup(this)), m_dotsTicker(new QTimer(this))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("PillView"));
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_NoSystemBackground);

    const auto repaint = [this] {
        QWidget::update();
        emit shapeChanged();
    };
    connect(m_phaseAnimation, &QVariantAnimation::valueChanged, this,
            [this, repaint](const QVariant &v) {
                m_progress = v.toDouble();
                repaint();
            });
    connect(m_fadeAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_fade = v.toDouble();
        QWidget::update();
    });
    connect(m_fadeAnimation, &QVariantAnimation::finished, this, [this] { m_leaving.reset(); });
    connect(m_strokesAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_strokesProgress = v.toDouble();
        QWidget::update();
    });
    auto *draw
        = progressAnimation(m_checkAnimation, PillLook::checkMs, bezier({0.25, 1}, {0.5, 1}));
    m_checkAnimation->addPause(PillLook::checkDelayMs);
    m_checkAnimation->addAnimation(draw);
    connect(draw, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_drawn = v.toDouble();
        QWidget::update();
    });
    // Redraws the dots twenty times a second while they pulse: recognition runs meanwhile, and
    // the main thread draws no more than a slow pulse needs.
    m_dotsTicker->setInterval(PillLook::dotsFrameMs);
    connect(m_dotsTicker, &QTimer::timeout, this,
            [this] { QWidget::update(dotsRect(barRect()).toAlignedRect()); });

    connect(m_hover, &PillHover::isHoveringChanged, this, [this] { refresh(true); });
    connect(m_layout, &PillLayout::offsetChanged, this, repaint);

    m_phase = PillLook::phase(m_facts, m_hover->isHovering());
    m_to = m_from = lookFor(m_phase, m_facts.isHandsFree);
    m_animated = !m_reduceMotion();
}

PillView::~PillView() = default;

QSize PillView::sizeHint() const
{
    return {int(PillLook::panelWidth), int(PillLook::panelHeight)};
}

void PillView::setFacts(const PillFacts &facts)
{
    if (facts == m_facts)
        return;
    m_facts = facts;
    refresh(true);
}

void PillView::setMeter(MicrophoneLevel *meter)
{
    disconnect(m_meterConnection);
    m_meter = meter;
    if (meter)
        m_meterConnection = connect(meter, &MicrophoneLevel::valueChanged, this,
                                    [this](float value) { pushLevel(value); });
}

PillView::Look PillView::lookFor(PillPhase phase, bool handsFree)
{
    const bool idle = phase == PillPhase::idle;
    return {PillLook::barSize(phase, handsFree), idle ? 0.85 : 0.97, idle ? 1.0 : 0.0,
            idle ? 0.06 : 0.22};
}

PillView::Look PillView::currentLook() const
{
    const double t = m_progress;
    const auto between = [t](double a, double b) { return a + (b - a) * t; };
    return {QSizeF(between(m_from.size.width(), m_to.size.width()),
                   between(m_from.size.height(), m_to.size.height())),
            between(m_from.fill, m_to.fill), between(m_from.border, m_to.border),
            between(m_from.shadow, m_to.shadow)};
}

void PillView::refresh(bool animate)
{
    const PillPhase phase = PillLook::phase(m_facts, m_hover->isHovering());
    const Look target = lookFor(phase, m_facts.isHandsFree);
    if (phase != m_phase) {
        m_animated = !m_reduceMotion();
        m_from = currentLook();
        m_to = target;
        m_phaseAnimation->stop();
        m_leaving = m_phase;
        m_phase = phase;
        enterContent(phase);
        if (animate && m_animated) {
            m_progress = 0;
            m_phaseAnimation->start();
        } else {
            m_progress = 1;
        }
        m_fadeAnimation->stop();
        m_fadeAnimation->setDuration(m_animated ? PillLook::contentFadeMs
                                                : PillLook::contentFadeReducedMs);
        m_fade = 0;
        m_fadeAnimation->start();
        if (QAccessible::isActive()) {
            QAccessibleValueChangeEvent event(this, accessibilityState());
            QAccessible::updateAccessibility(&event);
        }
    } else if (target.size != m_to.size) {
        // Hands-free switched within listening: the new width applies at once.
        m_phaseAnimation->stop();
        m_from = m_to = target;
        m_progress = 1;
    }
    QWidget::update();
    emit shapeChanged();
}

void PillView::enterContent(PillPhase phase)
{
    if (phase == PillPhase::listening) {
        m_levels.fill(0);
        m_shownFrom.fill(0);
        m_strokesAnimation->stop();
        m_strokesProgress = 1;
    }
    m_checkAnimation->stop();
    if (phase == PillPhase::done) {
        m_drawn = 0;
        if (m_animated)
            m_checkAnimation->start();
    }
    if (phase == PillPhase::working && m_animated)
        m_dotsTicker->start();
    else
        m_dotsTicker->stop();
}

void PillView::pushLevel(float value)
{
    if (m_phase != PillPhase::listening)
        return;
    for (int i = 0; i < PillLook::levelCount; ++i)
        m_shownFrom[i] += (m_levels[i] - m_shownFrom[i]) * m_strokesProgress;
    std::rotate(m_levels.begin(), m_levels.begin() + 1, m_levels.end());
    m_levels.back() = value;
    m_strokesAnimation->stop();
    if (m_animated) {
        m_strokesProgress = 0;
        m_strokesAnimation->start();
    } else {
        m_strokesProgress = 1;
    }
    QWidget::update();
}

QSizeF PillView::targetSize() const
{
    return m_to.size;
}

double PillView::offset() const
{
    return PillLook::barOffset(m_layout->offset(), m_to.size.width());
}

QRectF PillView::barRect() const
{
    const QSizeF size = currentLook().size;
    const double centre
        = PillLook::panelWidth / 2 + PillLook::barOffset(m_layout->offset(), size.width());
    return {centre - size.width() / 2, PillLook::panelHeight - size.height(), size.width(),
            size.height()};
}

QPainterPath PillView::shape() const
{
    const QRectF bar = barRect();
    QPainterPath path;
    path.addRoundedRect(bar, bar.height() / 2, bar.height() / 2);
    return path;
}

QString PillView::accessibilityState() const
{
    return PillLook::accessibilityState(m_phase, m_facts);
}

double PillView::checkProgress() const
{
    return m_animated ? m_drawn : 1;
}

std::optional<double> PillView::dotsTime() const
{
    if (m_phase != PillPhase::working || !m_animated)
        return std::nullopt;
    return m_clock();
}

QRectF PillView::dotsRect(const QRectF &bar) const
{
    const double width = 3 * dotSide + 2 * dotSpacing;
    return QRectF(bar.center().x() - width / 2, bar.center().y() - dotSide / 2, width, dotSide)
        .adjusted(-1, -1, 1, 1);
}

void PillView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Look look = currentLook();
    const QRectF bar = barRect();
    const double radius = bar.height() / 2;

    // A soft shadow: rings of falling strength out to the blur radius, 3 pixels down.
    const QColor shadow = QColor::fromRgbF(0, 0.08f, 0.3f);
    constexpr int rings = 10;
    painter.setPen(Qt::NoPen);
    for (int k = rings; k >= 1; --k) {
        const QRectF ring = bar.translated(0, 3).adjusted(-k, -k, k, k);
        painter.setBrush(withAlpha(shadow, look.shadow / rings * (1.0 - double(k) / (rings + 1))));
        painter.drawRoundedRect(ring, radius + k, radius + k);
    }

    const QPainterPath capsule = shape();
    painter.fillPath(capsule, withAlpha(Palette::card(), look.fill));
    const QColor border
        = mixed(Palette::hairline(), withAlpha(Palette::accent(), 0.55), look.border);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    const QRectF inner = bar.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);

    painter.setClipPath(capsule);
    if (m_leaving && m_fade < 1) {
        painter.setOpacity(1 - m_fade);
        paintContent(painter, *m_leaving, bar);
    }
    painter.setOpacity(m_fade);
    paintContent(painter, m_phase, bar);
}

void PillView::paintContent(QPainter &painter, PillPhase phase, const QRectF &bar) const
{
    switch (phase) {
    case PillPhase::idle:
        return;
    case PillPhase::hint: {
        // One line where it fits; with a long key name, two a size smaller, never cut.
        const auto [font, lines] = rowText(PillLook::hintText(m_facts.talkKey), rowRoom(bar, 0));
        painter.setFont(font);
        painter.setPen(Palette::ink());
        const double lineHeight = QFontMetricsF(font).height();
        double y = bar.center().y() - lineHeight * double(lines.size()) / 2;
        for (const QString &line : lines) {
            painter.drawText(QRectF(bar.left(), y, bar.width(), lineHeight), Qt::AlignCenter, line);
            y += lineHeight;
        }
        return;
    }
    case PillPhase::listening:
        paintStrokes(painter, bar);
        return;
    case PillPhase::working: {
        const std::optional<double> time = dotsTime();
        double x = dotsRect(bar).left() + 1;
        painter.setPen(Qt::NoPen);
        const double opacity = painter.opacity();
        for (int i = 0; i < 3; ++i) {
            painter.setOpacity(opacity * PillLook::dotOpacity(i, time));
            painter.setBrush(Palette::accent());
            painter.drawEllipse(QRectF(x, bar.center().y() - dotSide / 2, dotSide, dotSide));
            x += dotSide + dotSpacing;
        }
        painter.setOpacity(opacity);
        return;
    }
    case PillPhase::done: {
        const QRectF box(bar.center().x() - 6, bar.center().y() - 5, 12, 10);
        QPen pen(Palette::accent(), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(trimmed(PillLook::checkStroke(box), checkProgress()));
        return;
    }
    case PillPhase::copied:
        PillSymbol::draw(painter, QStringLiteral("doc.on.clipboard"), bar, 12, QFont::DemiBold,
                         Palette::accent());
        return;
    case PillPhase::waiting:
        PillSymbol::draw(painter, QStringLiteral("return"), bar, 12, QFont::DemiBold,
                         Palette::accent());
        return;
    case PillPhase::problem:
        PillSymbol::draw(painter, QStringLiteral("exclamationmark"), bar, 13, QFont::Bold,
                         Palette::warning());
        return;
    case PillPhase::blocked:
        paintRow(painter, bar, QStringLiteral("exclamationmark.triangle.fill"), 11,
                 Palette::warning(), PillLook::blockedText());
        return;
    case PillPhase::message:
        paintRow(painter, bar, m_facts.barSymbol, 11, Palette::accent(),
                 m_facts.barMessage.value_or(QString()));
        return;
    }
}

void PillView::paintStrokes(QPainter &painter, const QRectF &bar) const
{
    const double strokes
        = PillLook::levelCount * strokeWidth + (PillLook::levelCount - 1) * strokeSpacing;
    const double width = strokes + (m_facts.isHandsFree ? rowSpacing + stopSide : 0);
    double x = bar.center().x() - width / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::accent());
    for (int i = 0; i < PillLook::levelCount; ++i) {
        const double level = m_shownFrom[i] + (m_levels[i] - m_shownFrom[i]) * m_strokesProgress;
        const double height = PillLook::strokeHeight(level);
        painter.drawRoundedRect(QRectF(x, bar.center().y() - height / 2, strokeWidth, height),
                                strokeWidth / 2, strokeWidth / 2);
        x += strokeWidth + strokeSpacing;
    }
    if (m_facts.isHandsFree) {
        painter.setBrush(Palette::ink());
        painter.drawRoundedRect(QRectF(bar.center().x() + width / 2 - stopSide,
                                       bar.center().y() - stopSide / 2, stopSide, stopSide),
                                2, 2);
    }
}

void PillView::paintRow(QPainter &painter, const QRectF &bar, const QString &symbol, int symbolSize,
                        const QColor &symbolColour, const QString &text) const
{
    const double symbolWidth = PillSymbol::width(symbol, symbolSize, QFont::Normal);
    const auto [font, lines] = rowText(text, rowRoom(bar, symbolWidth));
    const QFontMetricsF metrics(font);
    double textWidth = 0;
    for (const QString &line : lines)
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    const double width = symbolWidth + symbolSpacing + textWidth;
    const double x = bar.center().x() - width / 2;
    PillSymbol::draw(painter, symbol, QRectF(x, bar.top(), symbolWidth, bar.height()), symbolSize,
                     QFont::Normal, symbolColour);
    painter.setFont(font);
    painter.setPen(Palette::ink());
    const double lineHeight = metrics.height();
    double y = bar.center().y() - lineHeight * double(lines.size()) / 2;
    for (const QString &line : std::as_const(lines)) {
        painter.drawText(QRectF(x + symbolWidth + symbolSpacing, y, textWidth + 1, lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
}

QStringList PillView::hintLines() const
{
    const QRectF bar(QPointF(), PillLook::barSize(PillPhase::hint, m_facts.isHandsFree));
    return rowText(PillLook::hintText(m_facts.talkKey), rowRoom(bar, 0)).lines;
}

QStringList PillView::messageLines() const
{
    const QRectF bar(QPointF(), PillLook::barSize(PillPhase::message, m_facts.isHandsFree));
    const double symbolWidth = PillSymbol::width(m_facts.barSymbol, 11, QFont::Normal);
    return rowText(m_facts.barMessage.value_or(QString()), rowRoom(bar, symbolWidth)).lines;
}

void PillView::tap()
{
    if (m_callbacks.onTap)
        m_callbacks.onTap();
}

void PillView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !shape().contains(event->position())) {
        event->ignore();
        return;
    }
    m_pressAt = event->globalPosition();
    m_dragging = false;
}

void PillView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressAt)
        return;
    const QPointF moved = event->globalPosition() - *m_pressAt;
    if (!m_dragging && std::hypot(moved.x(), moved.y()) >= dragDistance)
        m_dragging = true;
    if (m_dragging && m_callbacks.onDragChanged)
        m_callbacks.onDragChanged();
}

void PillView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressAt)
        return;
    const bool dragged = m_dragging;
    m_pressAt.reset();
    m_dragging = false;
    if (dragged) {
        if (m_callbacks.onDragEnded)
            m_callbacks.onDragEnded();
    } else {
        tap();
    }
}
