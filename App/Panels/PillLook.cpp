/*
 * Derives what the bar shows from the facts handed in, without keeping any state. phase() makes
 * the one decision the rest builds on: its result selects the size and the spoken state, and the
 * size in turn limits the offset. The stroke, dot and check functions only turn a level, a time or
 * a rectangle into something to draw.
 */
#include "PillLook.h"

#include "Tessel.h"

#include <algorithm>
#include <cmath>

namespace PillLook {

PillPhase phase(const PillFacts &facts, bool hovering)
{
    using Kind = DictationState::Kind;
    // A dictation under way outranks everything else: missing permission, a message and hovering
    // count only while idle, in that order.
    switch (facts.state) {
    case Kind::recording:
        return PillPhase::listening;
    case Kind::confirming:
        return PillPhase::waiting;
    case Kind::result:
        return facts.hasPlacement ? PillPhase::copied : PillPhase::done;
    case Kind::error:
        return PillPhase::problem;
    case Kind::idle:
        if (!facts.accessibilityGranted || !facts.hotkeysActive)
            return PillPhase::blocked;
        if (facts.barMessage)
            return PillPhase::message;
        return hovering ? PillPhase::hint : PillPhase::idle;
    case Kind::transcribing:
    case Kind::formatting:
    case Kind::inserting:
        return PillPhase::working;
    }
    return PillPhase::idle;
}

QSizeF barSize(PillPhase phase, bool handsFree)
{
    switch (phase) {
    case PillPhase::idle:
        return {46, 9};
    case PillPhase::hint:
    case PillPhase::blocked:
    case PillPhase::message:
        return {340, 30};
    case PillPhase::listening:
        return {handsFree ? 150.0 : 128.0, 30};
    case PillPhase::working:
        return {84, 30};
    case PillPhase::done:
    case PillPhase::copied:
    case PillPhase::waiting:
    case PillPhase::problem:
        return {46, 30};
    }
    return {46, 9};
}

double barOffset(double layoutOffset, double width)
{
    // A 340 wide bar has 10 to spare on each side, so an offset of -80 becomes -10; a 46 wide one
    // has 157 and keeps -80. The width must not exceed panelWidth, or the bounds given to
    // std::clamp would cross.
    const double half = (panelWidth - width) / 2;
    return std::clamp(layoutOffset, -half, half);
}

QString accessibilityState(PillPhase phase, const PillFacts &facts)
{
    switch (phase) {
    case PillPhase::idle:
    case PillPhase::hint:
        return QStringLiteral("Idle");
    case PillPhase::listening:
        return facts.isHandsFree
            ? QStringLiteral("Listening hands-free. Tap the key or click to finish.")
            : QStringLiteral("Listening");
    case PillPhase::working:
        return QStringLiteral("Working");
    case PillPhase::done:
        return QStringLiteral("Inserted");
    case PillPhase::copied:
        return QStringLiteral("Copied to the clipboard");
    case PillPhase::waiting:
        return QStringLiteral("Press Return to insert, Escape to cancel");
    case PillPhase::problem:
        return QStringLiteral("Something went wrong");
    case PillPhase::blocked:
        return QStringLiteral(
            "Needs Accessibility permission. Click to open the desktop's settings.");
    case PillPhase::message:
        return facts.barMessage.value_or(QString());
    }
    return {};
}

QString accessibilityLabel()
{
    return Tessel::name + QStringLiteral(" dictation");
}

QString accessibilityHint()
{
    return QStringLiteral("Starts or stops a hands-free dictation. Drag it to move it.");
}

QString hintText(HotkeyKey talkKey)
{
    return QStringLiteral("Hold ") + displayName(talkKey)
        + QStringLiteral(" to talk, or double-tap for hands-free");
}

QString blockedText()
{
    return QStringLiteral("Click to let ") + Tessel::name + QStringLiteral(" use the key and type");
}

double strokeHeight(double level)
{
    const double s = level * 1.6;
    // A level of 0.1 gives s = 0.16 and 2.88, raised to 3; 0.5 gives 0.8 and 14.4.
    return s < 1 ? std::max(18 * s, 3.0) : 18;
}

double dotOpacity(int index, std::optional<double> time)
{
    if (!time)
        return 0.9;
    // trunc rounds towards zero, so a negative e leaves a negative fraction, which the added 1
    // brings back into the period. At time 0, dot 1 has e = -0.22, p = 0.78 and an opacity of
    // about 0.31.
    const double e = *time / dotPeriod - dotLag * index;
    double p = e - std::trunc(e);
    if (p < 0)
        p += 1;
    return 0.3 + 0.7 * std::pow(1 - p, 3);
}

QPainterPath checkStroke(const QRectF &r)
{
    // Starts at the left just below the middle, drops to the bottom edge and rises to the top
    // right corner.
    QPainterPath path(QPointF(r.left(), r.center().y() + 0.05 * r.height()));
    path.lineTo(r.left() + 0.36 * r.width(), r.bottom());
    path.lineTo(r.right(), r.top());
    return path;
}

} // namespace PillLook
