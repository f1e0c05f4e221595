#pragma once

// Draws one snapshot picture: the content in a window that never reaches the screen, with a light
// or dark palette of its own and the picture's backdrop behind it, given 0.4 seconds of the event
// loop to settle, then grabbed and written as PNG. Main thread only.

#include "Style/AppColors.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <array>
#include <functional>

class QDir;
class QWidget;

enum class SnapshotBackdrop {
    window, // the appearance's window colour
    clear, // fully transparent
    bar, // opaque grey 0.55 right behind the content, transparent around it
};

// How the content takes the picture's size: stretched to it whatever its own size limits
// (window contents), or at its own size in the middle (framed contents and cards).
enum class SnapshotFit { fill, centre };

struct SnapshotPicture
{
    QString baseName;
    QSize size; // in points; an invalid one: the content's own size when made
    SnapshotBackdrop backdrop = SnapshotBackdrop::window;
    // Makes the content anew for each appearance; the caller owns what it returns.
    std::function<QWidget *()> content;
    SnapshotFit fit = SnapshotFit::fill;
};

namespace SnapshotDrawing {

inline constexpr int settleMs = 400;
// How long a picture waits at most for its formulas to be typeset.
inline constexpr int formulaWaitMs = 20'000;

struct AppearanceName
{
    const char *name;
    Appearance appearance;
};
inline constexpr std::array<AppearanceName, 2> appearances {
    AppearanceName {"light", Appearance::light},
    AppearanceName {"dark", Appearance::dark},
};

inline const QColor barBackdrop = QColor::fromRgbF(0.55f, 0.55f, 0.55f, 1.0f);

// Runs the event loop until the formula renderer has nothing in hand, `ms` at the most.
void waitForRenderer(int ms);

// The picture in one appearance, after the settling wait and once its formulas are typeset (drawn
// again when the first formula of the run came too late); a null image when nothing was drawn.
QImage render(const SnapshotPicture &picture, Appearance appearance);
// Light then dark, each written as "<base>-<appearance>.png" into `folder`, replacing a file of
// that name. Gives the number of files written.
int draw(const SnapshotPicture &picture, const QDir &folder);

} // namespace SnapshotDrawing
