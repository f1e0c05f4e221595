#pragma once

// What the floating bar shows, as plain functions of what the application model and the
// dictation controller report: the phase, the bar's size and offset in its panel, the texts, and
// the arithmetic of the level strokes, the working dots and the drawn check. Geometry here is
// the bar view's own: origin top-left of the 360 × 48 panel, y growing downwards.

#include "Dictation/DictationState.h"
#include "HotkeyKey.h"
#include "Support/Enum.h"

#include <QPainterPath>
#include <QSizeF>
#include <QString>
#include <optional>

enum class PillPhase {
    idle,
    hint,
    listening,
    working,
    done,
    copied,
    waiting,
    problem,
    blocked,
    message
};

template<> struct EnumTable<PillPhase>
{
    static constexpr std::array cases {
        EnumCase {PillPhase::idle, "idle"},           EnumCase {PillPhase::hint, "hint"},
        EnumCase {PillPhase::listening, "listening"}, EnumCase {PillPhase::working, "working"},
        EnumCase {PillPhase::done, "done"},           EnumCase {PillPhase::copied, "copied"},
        EnumCase {PillPhase::waiting, "waiting"},     EnumCase {PillPhase::problem, "problem"},
        EnumCase {PillPhase::blocked, "blocked"},     EnumCase {PillPhase::message, "message"},
    };
};

// The model's and the controller's values the bar reads. The application model keeps them
// current through PillController::setFacts.
struct PillFacts
{
    DictationState::Kind state = DictationState::Kind::idle;
    bool hasPlacement = false; // the controller's `toPlace` holds a result left on the clipboard
    bool isHandsFree = false;
    bool accessibilityGranted = true;
    bool hotkeysActive = true;
    std::optional<QString> barMessage;
    QString barSymbol = QStringLiteral("character.book.closed.fill");
    HotkeyKey talkKey = HotkeyKey::rightOption;

    bool operator==(const PillFacts &) const = default;
};

namespace PillLook {

constexpr double panelWidth = 360;
constexpr double panelHeight = 48;
constexpr int phaseMs = 420; // size, colours and shadow between phases
constexpr int contentFadeMs = 200;
constexpr int contentFadeReducedMs = 120;
constexpr int strokesMs = 90;
constexpr int checkDelayMs = 50;
constexpr int checkMs = 320;
constexpr int dotsFrameMs = 50; // the pulsing dots are redrawn twenty times a second
constexpr int levelCount = 16;
constexpr double dotPeriod = 0.9; // seconds
constexpr double dotLag = 0.22; // of a period, per dot

PillPhase phase(const PillFacts &facts, bool hovering);
// Width × height of the bar.
QSizeF barSize(PillPhase phase, bool handsFree);
// The controller's offset kept so that a bar `width` wide stays inside the panel.
double barOffset(double layoutOffset, double width);
// The accessibility value for the phase.
QString accessibilityState(PillPhase phase, const PillFacts &facts);
QString accessibilityLabel();
QString accessibilityHint();
QString hintText(HotkeyKey talkKey);
QString blockedText();

// The height of one level stroke: 3-point dots at silence, 18 points from a level of 0.625 up.
double strokeHeight(double level);
// Opacity of working dot `index` (0–2) at `time` seconds; without a time all stand at 0.9.
double dotOpacity(int index, std::optional<double> time);
// The check mark's stroke inside `rect`.
QPainterPath checkStroke(const QRectF &rect);

} // namespace PillLook
