/*
 * Turns each dictation state into a shown, hidden or delayed card. The update method first clears
 * the timer, the hover hold and the waiting request, then hides the card, shows it at once, or
 * goes through present, which holds it back until the view has settled. Placement is computed in
 * bottom-left coordinates, converted to Qt's, and then shifted by awayFrom off the host's window
 * and panels. A timer armed by schedule ends a result or error by dismissing it on the controller,
 * and re-arms itself while the pointer rests on the card.
 */
#include "HUDController.h"

#include "Announcer.h"
#include "Dictation/DictationController.h"
#include "HUDPanel.h"
#include "HUDView.h"
#include "PanelMotion.h"
#include "PillPanel.h"

#include <QLayout>
#include <QWidget>
#include <algorithm>
#include <utility>

namespace {

// Position and size are rounded separately, so a fractional position never changes the card's
// size: x 10.5 with width 460 gives 11 and 460.
QRect pixels(const QRectF &rect)
{
    return {qRound(rect.x()), qRound(rect.y()), qRound(rect.width()), qRound(rect.height())};
}

} // namespace

HUDController::HUDController(DictationController &controller, PillController *pill,
                             PanelMotion &motion, std::shared_ptr<HUDHost> host,
                             std::shared_ptr<PillDesktop> desktop, std::shared_ptr<Clock> clock,
                             std::function<void(const QString &)> say, QObject *parent)
    : QObject(parent), m_controller(&controller), m_pill(pill), m_motion(motion),
      m_host(std::move(host)), m_desktop(std::move(desktop)), m_clock(std::move(clock)),
      m_say(say ? std::move(say) : Announcer::say), m_panel(std::make_unique<HUDPanel>())
{
    // The callbacks hold a guarded pointer, so a height reported after this object is gone is
    // dropped.
    const QPointer<HUDController> self(this);
    // The view reports its height while it is being built, before the handler is set.
    m_view = new HUDView([self](int height) {
        if (self && self->m_resizeHandler)
            self->m_resizeHandler(height);
    });
    m_view->setMeter(&controller.meter());
    m_view->setState(controller.state());
    m_view->setLastResultIsEditable(controller.lastResultIsEditable());
    m_panel->setContentView(m_view);

    // The card's content follows every published state, whether or not it is on screen.
    connect(&controller, &DictationController::stateChanged, this,
            [this](const DictationState &state) {
                m_view->setLastResultIsEditable(m_controller->lastResultIsEditable());
                m_view->setState(state);
            });
    connect(m_view, &HUDView::hoveringChanged, this, &HUDController::hoveringChanged);
    connect(m_view, &HUDView::settled, this, &HUDController::viewSettled);
    connect(m_view, &HUDView::editRequested, this, &HUDController::editRequested);

    m_resizeHandler = [self](double height) {
        if (self)
            self->resized(height);
    };
}

HUDController::~HUDController()
{
    m_hideWork.reset();
}

bool HUDController::barIsOn() const
{
    // The pill pointer also turns null when the pill is destroyed, so it is tested before the host
    // is asked.
    return m_pill && m_host->showTesselBar();
}

// Takes a fresh snapshot in bottom-left coordinates at each call. Without a main screen the
// conversion is built on an empty frame and main stays empty, which callers must check.
HUDController::Desktop HUDController::desktop() const
{
    const std::optional<PillScreen> main = m_desktop->mainScreen();
    const ScreenCoordinates coordinates(main ? main->frame : QRectF());
    const auto convert = [&](const PillScreen &screen) {
        return PillScreen {coordinates.fromQt(screen.frame),
                           coordinates.fromQt(screen.visibleFrame)};
    };
    Desktop result {coordinates, std::nullopt, std::nullopt, {}};
    if (main)
        result.main = convert(*main);
    if (m_pill) {
        const QRectF bar(m_pill->panel()->geometry());
        result.bar = coordinates.fromQt(bar);
        // The overlap is measured in Qt's coordinates, before conversion. A bar 200 by 40 with 150
        // pixels on one screen and 50 on the next gives 6000 against 2000, so the first wins. A
        // tie keeps the earlier screen, and a bar outside them all leaves barScreen empty.
        double largest = 0;
        for (const PillScreen &screen : m_desktop->screens()) {
            const QRectF common = screen.frame.intersected(bar);
            const double area = common.width() * common.height();
            if (area > largest) {
                largest = area;
                result.barScreen = convert(screen);
            }
        }
    }
    return result;
}

HUDGeometry::Beside HUDController::besideBar(const Desktop &desktop, const PillScreen &screen,
                                             const QSizeF &size) const
{
    // Dereferences the pill unchecked: call this only after barIsOn has returned true.
    return HUDGeometry::besideBar(screen.visibleFrame, desktop.bar, m_pill->anchor().x(), size);
}

void HUDController::update(const DictationState &state)
{
    // Whatever the previous state left pending must not end or reveal the card of the new one.
    m_hideWork.reset();
    m_heldSince.reset();
    m_waiting.reset();
    if (m_controller) {
        m_view->setLastResultIsEditable(m_controller->lastResultIsEditable());
        m_view->setState(m_controller->state());
    }

    if (m_host->resultEditorOpen()) {
        hide();
        return;
    }

    const bool editable = m_controller && m_controller->lastResultIsEditable();
    // Only an editable result takes the pointer; in the other states clicks pass through the card.
    m_panel->setIgnoresMouseEvents(!(state.kind() == DictationState::Kind::result && editable));

    using Kind = DictationState::Kind;
    switch (state.kind()) {
    case Kind::recording:
    case Kind::transcribing:
    case Kind::formatting:
    case Kind::inserting:
        if (barIsOn())
            hide();
        else
            show();
        break;
    case Kind::confirming:
        // No time limit: the card stays until a later update replaces or hides it.
        present(std::nullopt);
        break;
    case Kind::result: {
        // A result state must carry a record, since it is dereferenced unchecked.
        const DictationRecord &record = *state.record();
        // With text still to place, the card hides and no timer is armed, so the state is not
        // ended from here.
        if (m_controller && m_controller->toPlace()) {
            hide();
        } else if (barIsOn() && record.spans.isEmpty() && !record.note
                   && record.status != FormatResult::Status::fellBack) {
            hide();
            // The card is hidden, but the timer still has to return the controller to idle after
            // 1.2 seconds.
            schedule(plainResultSeconds);
        } else {
            present(editable ? editableResultSeconds : resultSeconds);
        }
        break;
    }
    case Kind::error:
        show();
        m_say(state.message().value_or(QString()));
        schedule(errorSeconds);
        break;
    case Kind::idle:
        hide();
        break;
    }
}

void HUDController::present(std::optional<double> seconds)
{
    // A formula not typeset yet would show as an empty place, then appear: the card waits for
    // it (the view settles with the readable text when the picture is late), and its time
    // starts when it shows.
    if (!m_view->isSettled()) {
        // The wrapper keeps "waiting with no time limit" apart from "not waiting", which a bare
        // optional could not.
        m_waiting = Waiting {seconds};
        return;
    }
    show();
    if (seconds)
        schedule(*seconds);
}

void HUDController::viewSettled()
{
    if (!m_waiting || !m_view->isSettled())
        return;
    // The request is taken out before presenting, so a second settled signal does not show the
    // card again.
    const std::optional<double> seconds = std::exchange(m_waiting, std::nullopt)->seconds;
    present(seconds);
}

void HUDController::show()
{
    const Desktop d = desktop();
    // Without a main screen nothing is shown, but a timer armed by the caller still runs and ends
    // the state.
    if (!d.main)
        return;
    // Applies pending layout changes first, so that the size hint measures the current content.
    if (QLayout *layout = m_view->layout())
        layout->activate();
    const QSizeF size = HUDGeometry::cardSize(QSizeF(m_view->sizeHint()));
    QRectF frame;
    if (barIsOn() && d.barScreen) {
        const HUDGeometry::Beside beside = besideBar(d, *d.barScreen, size);
        m_cardIsBelowBar = beside.below;
        frame = beside.frame;
    } else {
        m_cardIsBelowBar = false;
        frame = HUDGeometry::topCentre(d.main->visibleFrame, size);
    }
    QRect placed = pixels(d.coordinates.toQt(frame));
    const std::optional<HUDHost::Window> window = m_host->keepClear();
    const QList<QRect> panels = m_host->keepUncovered();
    // The search stays on the screen the card was just placed on, by the same test as above.
    const PillScreen &screen = barIsOn() && d.barScreen ? *d.barScreen : *d.main;
    const QRect moved
        = awayFrom(window, pixels(d.coordinates.toQt(screen.visibleFrame)), placed, panels);
    if (moved != placed)
        m_cardIsBelowBar = true; // it grows downwards from where it was put
    m_motion.present(m_panel.get(), moved, false);
}

std::optional<QRect> HUDController::clearOf(const QRect &window, const QRect &visible,
                                            const QSize &size, const QList<QRect> &panels)
{
    constexpr int gap = 12;
    // Above and below the window the card is centred on the visible area, not on the window.
    const int centreX = visible.center().x() - size.width() / 2;
    const QRect candidates[] = {
        // Above the window, then beside it, then below it.
        {QPoint(centreX, window.top() - gap - size.height()), size},
        {QPoint(window.right() + 1 + gap, window.center().y() - size.height() / 2), size},
        {QPoint(window.left() - gap - size.width(), window.center().y() - size.height() / 2), size},
        {QPoint(centreX, window.bottom() + 1 + gap), size},
    };
    // The first candidate that lies wholly inside the visible area and touches neither the window
    // nor a panel wins, so the order above is the order of preference.
    for (const QRect &candidate : candidates)
        if (visible.contains(candidate) && !candidate.intersects(window)
            && std::none_of(panels.cbegin(), panels.cend(),
                            [&](const QRect &panel) { return candidate.intersects(panel); }))
            return candidate;
    return std::nullopt;
}

QRect HUDController::awayFrom(const std::optional<HUDHost::Window> &window, const QRect &visible,
                              const QRect &placed, const QList<QRect> &panels)
{
    // Kept free around each control and each panel.
    constexpr int margin = 6;
    // A card closer than the margin counts as being on the panel: 5 free pixels between them are
    // too few, 6 are enough.
    const auto onAPanel = [&](const QRect &card) {
        const QRect around = card.adjusted(-margin, -margin, margin, margin);
        return std::any_of(panels.cbegin(), panels.cend(),
                           [&](const QRect &panel) { return around.intersects(panel); });
    };
    const bool overWindow = window && placed.intersects(window->frame);
    if (!overWindow && !onAPanel(placed))
        return placed;
    if (window)
        if (const std::optional<QRect> beside
            = clearOf(window->frame, visible, placed.size(), panels))
            return *beside;

    // Over the window, on none of its controls (the card floats above the window) and on no
    // panel: the place nearest to where the card would have gone, on a grid fine enough for any
    // layout.
    constexpr int step = 8;
    const auto coversAControl = [&](const QRect &card) {
        if (!window)
            return false;
        const QRect around = card.adjusted(-margin, -margin, margin, margin);
        return std::any_of(window->controls.cbegin(), window->controls.cend(),
                           [&](const QRect &control) { return around.intersects(control); });
    };
    const QSize size = placed.size();
    std::optional<QRect> best;
    qint64 bestDistance = 0;
    // QRect's right() is left + width - 1, hence the 1. A visible width of 1920 from 0 and a 460
    // wide card give 1460 as the last x, and the grid's last column is 1456. If the card is larger
    // than the visible area, the loops do not run.
    const int lastX = visible.right() + 1 - size.width();
    const int lastY = visible.bottom() + 1 - size.height();
    for (int y = visible.top(); y <= lastY; y += step) {
        for (int x = visible.left(); x <= lastX; x += step) {
            const QRect card(QPoint(x, y), size);
            if (coversAControl(card) || onAPanel(card))
                continue;
            // Squared distances order the same as real ones, so no root is needed, and 64 bits
            // keep the squares from overflowing.
            const qint64 dx = x - placed.x();
            const qint64 dy = y - placed.y();
            const qint64 distance = dx * dx + dy * dy;
            // The strict comparison keeps the first of equally near places: the higher one, then
            // the one further left.
            if (!best || distance < bestDistance) {
                best = card;
                bestDistance = distance;
            }
        }
    }
    return best.value_or(placed);
}

void HUDController::hide()
{
    // Otherwise a formula settling later would bring the hidden card back. The timer is left
    // alone, because a plain result beside the bar is hidden and then timed.
    m_waiting.reset();
    m_panel->setIgnoresMouseEvents(true);
    m_motion.dismiss(m_panel.get());
}

void HUDController::schedule(double seconds)
{
    const QPointer<HUDController> self(this);
    // Replacing the pending item frees it; this may run inside that item's own firing, which the
    // clocks allow.
    m_hideWork = m_clock->start(seconds, [self] {
        if (!self)
            return;
        // The pointer on the card holds it, but not for good: a resting pointer is no reading.
        if (self->m_host->hovering()) {
            const double now = self->m_clock->now();
            // Set only at the first expiry under the pointer, so rechecks add up. A result due at
            // 2.5 seconds is rechecked every second and ends at 10.5 even if the pointer never
            // leaves; if it leaves at 4, the check at 4.5 ends it.
            if (!self->m_heldSince)
                self->m_heldSince = now;
            if (now - *self->m_heldSince < longestHoverHoldSeconds) {
                self->schedule(hoverRecheckSeconds);
                return;
            }
        }
        // Cleared before dismissing, so that a timer armed in response to the dismissal is not
        // wiped afterwards.
        self->m_hideWork.reset();
        if (self->m_controller)
            self->m_controller->dismiss();
    });
}

void HUDController::resized(double height)
{
    // Without the bar the card hangs from the top of the screen, so it is treated like one below
    // the bar and grows downwards.
    m_motion.fit(m_panel.get(), height, barIsOn() ? m_cardIsBelowBar : true);
}

QRect HUDController::restingFrame() const
{
    const Desktop d = desktop();
    if (barIsOn() && d.barScreen)
        return pixels(d.coordinates.toQt(
            HUDGeometry::restingBesideBar(d.barScreen->visibleFrame, d.bar, m_pill->anchor().x())));
    // Falls back from the main screen to the first one listed. Its frames are converted with the
    // same coordinates that convert the result back.
    std::optional<PillScreen> screen = d.main;
    if (!screen) {
        const QList<PillScreen> screens = m_desktop->screens();
        if (!screens.isEmpty())
            screen = PillScreen {d.coordinates.fromQt(screens.first().frame),
                                 d.coordinates.fromQt(screens.first().visibleFrame)};
    }
    // With no screen at all the editor still needs a place: the desktop's origin.
    if (!screen)
        return {0, 0, int(HUDGeometry::cardWidth), 0};
    return pixels(d.coordinates.toQt(HUDGeometry::restingAtTop(screen->visibleFrame)));
}
