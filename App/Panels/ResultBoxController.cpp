/*
 * Shows a placement's result card in a corner panel and takes it away again. show builds a new
 * view, measures it, picks a screen and has the motion object present the panel; hide dismisses
 * it. The id in m_current ties a card's close callback to the showing it was made for, and
 * callbacks hold guarded pointers because they may outlive the controller.
 */
#include "Panels/ResultBoxController.h"

#include "Dictation/DictationController.h"
#include "Panels/Announcer.h"
#include "Panels/PanelMotion.h"
#include "Panels/ResultBoxPanel.h"
#include "Panels/ResultCardHost.h"

#include <QLayout>

ResultBoxController::ResultBoxController(QPointer<DictationController> controller,
                                         PanelMotion &motion, std::shared_ptr<ResultCardHost> host,
                                         std::shared_ptr<Clock> clock,
                                         std::shared_ptr<PillDesktop> desktop)
    : m_controller(std::move(controller)), m_motion(motion), m_host(std::move(host)),
      m_clock(std::move(clock)), m_desktop(std::move(desktop)),
      m_panel(std::make_unique<ResultBoxPanel>())
{ }

ResultBoxController::~ResultBoxController() = default;

ResultBoxView *ResultBoxController::view() const
{
    return qobject_cast<ResultBoxView *>(m_panel->contentView());
}

QRect ResultBoxController::frame(const QRectF &visibleFrame, const QSize &size)
{
    // QRectF's right and bottom are the true edges, so no one-pixel correction is needed.
    const double x = visibleFrame.right() - size.width() - margin;
    const double y = visibleFrame.bottom() - size.height() - margin; // Qt's y grows downwards
    return QRect(QPoint(int(std::lround(x)), int(std::lround(y))), size);
}

void ResultBoxController::show(const Placement &placement)
{
    if (!m_controller)
        return;
    // A fresh id makes the close callback of an earlier card stale.
    m_current = QUuid::createUuid();
    const QPointer<ResultBoxController> self(this);
    const QUuid token = m_current;
    auto *view = new ResultBoxView(
        placement,
        [self, token] {
            if (self)
                self->close(token);
        },
        m_host, m_clock);
    m_panel->setContentView(view);
    // The bottom edge stays in its corner; the top edge follows the content.
    connect(view, &ResultBoxView::heightChanged, this, [self](int height) {
        if (self)
            self->m_motion.fit(self->m_panel.get(), height, false);
    });
    // Lets the layout take in the new view before it is measured.
    m_panel->layout()->activate();
    QSize size(ResultBoxView::cardWidth, view->heightForWidth(ResultBoxView::cardWidth));
    // heightForWidth gives -1 for a widget without such a height; the size hint stands in.
    if (size.height() <= 0)
        size.setHeight(view->sizeHint().height());
    if (std::min(size.width(), size.height()) < 10)
        size = QSize(fallbackWidth, fallbackHeight);

    const std::optional<PillScreen> screen = chooseScreen();
    if (!screen)
        return;
    m_motion.present(m_panel.get(), frame(screen->visibleFrame, size), false);
    // Said after why: the card never takes the keyboard by itself.
    Announcer::say(ResultBoxView::texts(placement.reason).announcement + QStringLiteral(" ")
                   + ResultBoxView::keyboardShortcut + QStringLiteral(" goes to it."));
}

bool ResultBoxController::takeKeyboard()
{
    // Answers false, leaving focus alone, when there is no card, it is hidden or it has finished.
    ResultBoxView *card = view();
    if (!card || !m_panel->isVisible() || card->isFinished())
        return false;
    m_panel->raise();
    m_panel->activateWindow();
    card->focusText();
    return true;
}

std::optional<PillScreen> ResultBoxController::chooseScreen() const
{
    const QList<PillScreen> screens = m_desktop->screens();
    // The visible bar's screen comes first, then the mouse's, then the main one. A bar whose
    // centre lies on no screen falls through to the mouse.
    if (m_host && m_host->showTesselBar()) {
        if (const QWidget *bar = m_host->barPanel(); bar && bar->isVisible()) {
            const QPointF centre = QRectF(bar->geometry()).center();
            for (const PillScreen &screen : screens)
                if (screen.frame.contains(centre))
                    return screen;
        }
    }
    const QPointF mouse = m_desktop->mouse();
    for (const PillScreen &screen : screens)
        if (screen.frame.contains(mouse))
            return screen;
    return m_desktop->mainScreen();
}

void ResultBoxController::hide()
{
    // Renewing the id first means a card on its way out can no longer close anything.
    m_current = QUuid::createUuid();
    const QPointer<ResultBoxController> self(this);
    m_motion.dismiss(m_panel.get(), [self] {
        if (self)
            self->m_panel->removeContentView();
    });
}

void ResultBoxController::close(const QUuid &token)
{
    // A second call with the same token stops here, since hide has changed the id, so
    // placementDone isn't repeated. Calling hide directly doesn't report it at all.
    if (token != m_current)
        return;
    hide();
    if (m_controller)
        m_controller->placementDone();
}
