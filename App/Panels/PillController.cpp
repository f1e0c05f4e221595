/*
 * Places a floating panel on a screen, moves it while it is dragged and turns its mouse handling
 * on and off as the pointer comes and goes. The anchor point is the shared state: place derives it
 * from the chosen placement, a drag moves it, and layoutPanel turns it into the panel's frame.
 * Positions are worked out in the coordinates that frame() sets up and become Qt's only when the
 * panel is moved. The view reports taps and drags through callbacks, and the end of a drag is
 * announced as the new placement.
 */
#include "PillController.h"

#include "PillHover.h"
#include "PillLayout.h"
#include "PillPanel.h"
#include "PillView.h"
#include "X11PointerWatch.h"

#include <QCursor>
#include <QEasingCurve>
#include <QEvent>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

namespace {

// Position and size are rounded separately, so the size does not depend on where the panel sits: x
// 10.4 with width 5.4 gives 10 and 5, though the right edge at 15.8 alone would round to 16.
QRect pixels(const QRectF &rect)
{
    return {qRound(rect.x()), qRound(rect.y()), qRound(rect.width()), qRound(rect.height())};
}

} // namespace

PillController::PillController(std::function<std::optional<BarPlacement>()> placement,
                               std::shared_ptr<PillDesktop> desktop, ReduceMotion reduceMotion,
                               std::function<double()> clock)
    : m_placement(std::move(placement)), m_desktop(std::move(desktop)),
      m_reduceMotion(std::move(reduceMotion)), m_panel(std::make_unique<PillPanel>()),
      m_hover(new PillHover(this)), m_layout(new PillLayout(this))
{
    // The callbacks hold a guarded pointer, so one that fires after the controller is gone does
    // nothing.
    const QPointer<PillController> self(this);
    PillView::Callbacks callbacks {
        [self] {
            if (self)
                emit self->tapped();
        },
        [self] {
            if (self)
                self->dragChanged();
        },
        [self] {
            if (self)
                self->dragEnded();
        },
    };
    // The view shares the hover and layout objects with the controller, which writes them in
    // trackPointer and layoutPanel.
    m_view = new PillView(m_hover, m_layout, std::move(callbacks), nullptr, m_reduceMotion,
                          std::move(clock));
    m_panel->setContentView(m_view);
    m_panel->installEventFilter(this);

    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
        watchScreen(screen);
        schedulePlace();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, &PillController::schedulePlace);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &PillController::schedulePlace);
    for (QScreen *screen : QGuiApplication::screens())
        watchScreen(screen);

    m_pointer = X11PointerWatch::open();
    if (m_pointer) {
        connect(m_pointer.get(), &X11PointerWatch::moved, this, &PillController::trackPointer);
        connect(m_pointer.get(), &X11PointerWatch::desktopChanged, this,
                &PillController::schedulePlace);
    }
}

PillController::~PillController()
{
    // Override cursors form a stack for the whole application; a controller destroyed in mid-drag
    // must take its own off, or the closed hand would stay.
    if (m_cursorPushed)
        QGuiApplication::restoreOverrideCursor();
    // The move belongs to the controller and would otherwise still be running when its target, the
    // panel, is destroyed below.
    if (m_move)
        m_move->stop();
    // Hiding the panel on its way out must not reach the pointer watch, destroyed before it.
    m_panel->removeEventFilter(this);
    m_panel.reset();
}

void PillController::watchScreen(QObject *object)
{
    auto *screen = static_cast<QScreen *>(object);
    connect(screen, &QScreen::geometryChanged, this, &PillController::schedulePlace);
    connect(screen, &QScreen::availableGeometryChanged, this, &PillController::schedulePlace);
}

void PillController::schedulePlace()
{
    // Runs from the event loop, once the handlers of the current screen signal are through. The
    // timer is bound to this object, so a controller destroyed meanwhile is not called. Several
    // signals in a row only repeat the placing.
    QTimer::singleShot(0, this, [this] { place(false); });
}

void PillController::setFacts(const PillFacts &facts)
{
    m_view->setFacts(facts);
}

void PillController::setMeter(MicrophoneLevel *meter)
{
    m_view->setMeter(meter);
}

PillController::Frame PillController::frame() const
{
    const std::optional<PillScreen> main = m_desktop->mainScreen();
    // The main screen's frame is the reference for every conversion. Callers take one Frame and
    // use it throughout, so that all their points refer to the same screen arrangement.
    const ScreenCoordinates coordinates(main ? main->frame : QRectF());
    Frame result {coordinates, {}, std::nullopt};
    const auto convert = [&](const PillScreen &screen) {
        return PillScreen {coordinates.fromQt(screen.frame),
                           coordinates.fromQt(screen.visibleFrame)};
    };
    for (const PillScreen &screen : m_desktop->screens())
        result.screens.append(convert(screen));
    if (main)
        result.main = convert(*main);
    return result;
}

QPointF PillController::mouse(const Frame &frame) const
{
    return frame.coordinates.fromQt(m_desktop->mouse());
}

QPointF PillController::anchorOnScreen() const
{
    return frame().coordinates.toQt(m_anchor);
}

void PillController::place(bool animated)
{
    const Frame f = frame();
    // The screen under the mouse wins, then the main one; with neither, the anchor and the panel
    // stay as they are.
    std::optional<PillScreen> screen = PillGeometry::screenUnderMouse(f.screens, mouse(f));
    if (!screen)
        screen = f.main;
    if (!screen)
        return;
    std::optional<BarPlacement> placement;
    if (m_placement)
        placement = m_placement();
    m_anchor = placement.value_or(BarPlacement::standard).point(screen->visibleFrame);
    layoutPanel(f, *screen, animated);
}

void PillController::layoutPanel(const Frame &f, const PillScreen &screen, bool animated)
{
    const QRectF panelFrame = PillGeometry::panelFrame(m_anchor, screen.visibleFrame);
    // The offset comes from the frame before rounding to pixels.
    m_layout->setOffset(PillGeometry::layoutOffset(m_anchor, panelFrame));
    const QRect target = pixels(f.coordinates.toQt(panelFrame));
    // A move still running would overwrite the geometry set below, for instance when a drag starts
    // while the panel is still settling.
    if (m_move)
        m_move->stop();
    if (animated && !m_reduceMotion()) {
        auto *move = new QPropertyAnimation(m_panel.get(), "geometry", this);
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment({0.16, 1}, {0.3, 1}, {1, 1});
        move->setEasingCurve(curve);
        move->setDuration(moveMs);
        // Without a start value the move begins wherever the panel is now, such as the spot where
        // it was dropped.
        move->setEndValue(target);
        m_move = move;
        move->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        m_panel->setGeometry(target);
    }
}

std::optional<PillScreen> PillController::screenContaining(const Frame &f,
                                                           const QPointF &point) const
{
    // The point can lie outside all screens during a drag, as in a gap between two of them; then
    // the screen holding the panel's centre serves, and after that the main one.
    if (auto screen = PillGeometry::screenContaining(f.screens, point))
        return screen;
    const QRectF panel = f.coordinates.fromQt(QRectF(m_panel->geometry()));
    if (auto screen = PillGeometry::screenContaining(f.screens, panel.center()))
        return screen;
    return f.main;
}

void PillController::trackPointer()
{
    const bool blocked = !m_view->facts().accessibilityGranted || !m_view->facts().hotkeysActive;
    // The width depends on the current hover state, so the zone for entering can differ from the
    // one for leaving. Either missing fact counts as blocked.
    const double width = PillGeometry::hotZoneWidth(m_hover->isHovering(), blocked);
    bool hovering = false;
    // A hidden panel is never hovered, whatever the pointer's position.
    if (m_panel->isVisible()) {
        const Frame f = frame();
        const QRectF panel = f.coordinates.fromQt(QRectF(m_panel->geometry()));
        hovering = PillGeometry::pointInRect(mouse(f),
                                             PillGeometry::hotZone(panel, m_anchor.x(), width));
    }
    // Pointer moves come often; only a change of state goes on to the hover object and the panel.
    if (hovering == m_hover->isHovering())
        return;
    m_hover->setHovering(hovering);
    m_panel->setIgnoresMouseEvents(!hovering);
}

void PillController::dragChanged()
{
    const Frame f = frame();
    const QPointF m = mouse(f);
    // The first change of a drag records where the pointer and the anchor were and pushes the
    // cursor once. Later changes measure from that start rather than from the previous step, so
    // errors do not add up.
    if (!m_dragStart) {
        m_dragStart = std::pair(m, m_anchor);
        QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
        m_cursorPushed = true;
    }
    m_anchor = PillGeometry::draggedAnchor(m_dragStart->first, m_dragStart->second, m);
    if (const auto screen = screenContaining(f, m_anchor))
        layoutPanel(f, *screen, false);
}

void PillController::dragEnded()
{
    if (!m_dragStart)
        return;
    // Drag state and cursor are cleared before the search for a screen, so even a drop that finds
    // none leaves the next drag a fresh start.
    m_dragStart.reset();
    if (m_cursorPushed) {
        QGuiApplication::restoreOverrideCursor();
        m_cursorPushed = false;
    }
    const Frame f = frame();
    const auto screen = screenContaining(f, m_anchor);
    if (!screen)
        return;
    const BarPlacement settled = BarPlacement::settled(m_anchor, screen->visibleFrame);
    // The anchor is taken back from the settled placement, so the panel goes exactly where place
    // would put it for that placement on this screen.
    m_anchor = settled.point(screen->visibleFrame);
    layoutPanel(f, *screen, true);
    // A drop at the horizontal middle and vertical start is reported as no placement, and place
    // reads a missing placement as the standard one. Middle with another vertical edge is reported
    // as it is.
    const bool standard = settled.horizontal == BarPlacement::Edge::middle
        && settled.vertical == BarPlacement::Edge::start;
    emit placementChosen(standard ? std::nullopt : std::optional(settled));
}

bool PillController::eventFilter(QObject *watched, QEvent *event)
{
    // The pointer is watched only while the panel shows. It is also evaluated once at each change,
    // because the panel can appear under a pointer that is not moving. The event itself is passed
    // on.
    if (watched == m_panel.get()
        && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        if (m_pointer)
            m_pointer->setWatching(event->type() == QEvent::Show);
        trackPointer();
    }
    return QObject::eventFilter(watched, event);
}
