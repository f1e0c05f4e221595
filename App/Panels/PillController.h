#pragma once

// Owns the floating bar: builds its panel and view, puts the panel on the screen under the
// pointer at the remembered BarPlacement, keeps it there when screens or workspaces change,
// makes the panel take the pointer only while it is over the bar, and lets the user drag the bar
// to a new place, which it hands back for the settings (placementChosen).
//
// The application model creates one, keeps the facts current (setFacts, setMeter) and shows or
// hides panel(); the controller never shows the panel itself. Geometry follows the placement's
// coordinates (bottom-left origin, y up); ScreenCoordinates converts to Qt's. Main thread only.

#include "BarPlacement.h"
#include "Panels/ReduceMotion.h"
#include "PillDesktop.h"
#include "PillGeometry.h"
#include "PillLook.h"
#include "ScreenCoordinates.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class MicrophoneLevel;
class PillHover;
class PillLayout;
class PillPanel;
class PillView;
class QPropertyAnimation;
class X11PointerWatch;

class PillController : public QObject
{
    Q_OBJECT

public:
    // `placement` gives the settings' stored placement, read at each placing; none, or an empty
    // function, means the standard one. `reduceMotion` is asked at each animated move and by the
    // view; by default the desktop's.
    explicit PillController(std::function<std::optional<BarPlacement>()> placement,
                            std::shared_ptr<PillDesktop> desktop = PillDesktop::qt(),
                            ReduceMotion reduceMotion = {}, std::function<double()> clock = {});
    ~PillController() override;

    PillPanel *panel() const { return m_panel.get(); }
    PillView *view() const { return m_view; }
    PillHover *hover() const { return m_hover; }
    PillLayout *layout() const { return m_layout; }
    // The bar's anchor (horizontal centre, bottom of its band), bottom-left coordinates.
    QPointF anchor() const { return m_anchor; }
    // The same in Qt's screen coordinates.
    QPointF anchorOnScreen() const;
    bool isDragging() const { return m_dragStart.has_value(); }

    void setFacts(const PillFacts &facts);
    void setMeter(MicrophoneLevel *meter);

    // Puts the bar at its resting place on the screen under the pointer.
    void place(bool animated);

    // The steps the pointer watch and the view's gestures run.
    void trackPointer();
    void dragChanged();
    void dragEnded();

    static constexpr int moveMs = PillGeometry::moveMs;

signals:
    // The bar was tapped.
    void tapped();
    // The user dragged the bar to a new resting place, for the settings to keep; none is the
    // standard one (the bottom centre).
    void placementChosen(const std::optional<BarPlacement> &placement);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Frame
    {
        ScreenCoordinates coordinates;
        QList<PillScreen> screens; // bottom-left coordinates
        std::optional<PillScreen> main;
    };

    Frame frame() const;
    QPointF mouse(const Frame &frame) const;
    std::optional<PillScreen> screenContaining(const Frame &frame, const QPointF &point) const;
    void layoutPanel(const Frame &frame, const PillScreen &screen, bool animated);
    void schedulePlace();
    void watchScreen(QObject *screen);

    std::function<std::optional<BarPlacement>()> m_placement;
    std::shared_ptr<PillDesktop> m_desktop;
    ReduceMotion m_reduceMotion;
    std::unique_ptr<PillPanel> m_panel;
    PillHover *m_hover;
    PillLayout *m_layout;
    PillView *m_view;
    std::unique_ptr<X11PointerWatch> m_pointer;
    QPointer<QPropertyAnimation> m_move;
    QPointF m_anchor;
    std::optional<std::pair<QPointF, QPointF>> m_dragStart; // mouse and anchor at the drag's start
    bool m_cursorPushed = false;
};
