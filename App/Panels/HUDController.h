#pragma once

// Owns the heads-up card: builds its panel and hosts the card view in it, decides for every
// state of the dictation controller whether the card shows and for how long, places it beside
// the floating bar (or at the top centre of the main screen without the bar), resizes it when
// its content changes, and ends a shown result or error after its time by returning the
// controller to idle. Error messages are also announced to screen readers.
//
// The application model creates one at start-up and calls `update` with every new controller
// state. What the card needs of the model it asks its HUDHost, and what it tells the model leaves
// as signals (hoveringChanged, editRequested). Geometry is computed in the placement's
// bottom-left coordinates (HUDGeometry) and handed to PanelMotion in Qt's. Main thread only.

#include "Dictation/DictationState.h"
#include "HUDGeometry.h"
#include "HUDHost.h"
#include "PillController.h"
#include "Support/AsyncClock.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>

class DictationController;
class HUDPanel;
class HUDView;
class PanelMotion;

class HUDController : public QObject
{
    Q_OBJECT

public:
    // `pill` may be null (no bar controller); both it and `motion` must outlive the card.
    // `host` is never null. `clock` times the card's delayed ends; `say` speaks errors (by
    // default the Announcer).
    HUDController(DictationController &controller, PillController *pill, PanelMotion &motion,
                  std::shared_ptr<HUDHost> host,
                  std::shared_ptr<PillDesktop> desktop = PillDesktop::qt(),
                  std::shared_ptr<Clock> clock = Clock::real(),
                  std::function<void(const QString &)> say = {}, QObject *parent = nullptr);
    ~HUDController() override;

    // How long a shown state stays before the controller is returned to idle.
    static constexpr double plainResultSeconds = 1.2;
    static constexpr double resultSeconds = 2.5;
    static constexpr double editableResultSeconds = 5;
    static constexpr double errorSeconds = 4;
    static constexpr double hoverRecheckSeconds = 1;
    // The pointer resting on a shown card keeps it up this long past its time at most.
    static constexpr double longestHoverHoldSeconds = 8;

    HUDPanel *panel() const { return m_panel.get(); }
    HUDView *view() const { return m_view; }

    // Shows, places, announces or hides the card for the controller's new state and arms or
    // cancels its timer.
    void update(const DictationState &state);

    // Where the result editor opens while the card is off screen, in Qt's coordinates: only the
    // horizontal middle and the bottom edge count (the height is 0).
    QRect restingFrame() const;

    // Whether the last placement put the card below the bar.
    bool cardIsBelowBar() const { return m_cardIsBelowBar; }
    // A shown result or error is waiting for its time to end.
    bool hidePending() const { return m_hideWork != nullptr; }

signals:
    // The pointer came to rest on the card or left it.
    void hoveringChanged(bool hovering);
    // A click on a result that can be changed: the result editor is wanted.
    void editRequested();

private:
    struct Desktop
    {
        ScreenCoordinates coordinates;
        std::optional<PillScreen> main; // bottom-left coordinates
        std::optional<PillScreen> barScreen; // the screen holding most of the bar's panel
        QRectF bar; // the bar panel's frame, bottom-left coordinates
    };

    Desktop desktop() const;
    bool barIsOn() const;
    // Shows the card once its rows are settled, then ends it after `seconds` (none: it stays).
    void present(std::optional<double> seconds);
    void viewSettled();
    void show();
    void hide();
    void schedule(double seconds);
    void resized(double height);
    HUDGeometry::Beside besideBar(const Desktop &desktop, const PillScreen &screen,
                                  const QSizeF &size) const;
    // A place of `size` inside `visible` that leaves `window` and `panels` uncovered; none when
    // none fits.
    static std::optional<QRect> clearOf(const QRect &window, const QRect &visible,
                                        const QSize &size, const QList<QRect> &panels);

public:
    // Where the card at `placed` goes so that it covers none of `window` and no part of
    // `panels` (the result card): where it is when it covers none of them; else beside the
    // window (above, right, left, below) when there is room; else the nearest place that
    // covers none of the window's controls and none of the panels; else where it is. Qt's
    // coordinates.
    static QRect awayFrom(const std::optional<HUDHost::Window> &window, const QRect &visible,
                          const QRect &placed, const QList<QRect> &panels);
    static QRect awayFrom(const HUDHost::Window &window, const QRect &visible, const QRect &placed)
    {
        return awayFrom(std::optional(window), visible, placed, {});
    }

private:
    QPointer<DictationController> m_controller;
    QPointer<PillController> m_pill;
    PanelMotion &m_motion;
    std::shared_ptr<HUDHost> m_host;
    std::shared_ptr<PillDesktop> m_desktop;
    std::shared_ptr<Clock> m_clock;
    std::function<void(const QString &)> m_say;
    std::unique_ptr<HUDPanel> m_panel;
    HUDView *m_view = nullptr;
    std::unique_ptr<ClockTimer> m_hideWork;
    std::function<void(double)> m_resizeHandler;
    bool m_cardIsBelowBar = false;
    struct Waiting
    {
        std::optional<double> seconds;
    };
    std::optional<Waiting> m_waiting; // a card to show once its formula is typeset
    std::optional<double> m_heldSince; // when the pointer first held the shown card past its time
};
