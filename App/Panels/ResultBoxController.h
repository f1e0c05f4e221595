#pragma once

// Owns the result card: shows a placement (a result left on the clipboard) in the bottom-right
// corner of the bar's screen, or of the screen under the pointer, announces why it was not
// typed, and hides it again. Every card carries a token; a close request of a card that was
// replaced or hidden meanwhile is ignored.
//
// The application model creates one and calls `show` for every new placement of the dictation
// controller and `hide` when the placement goes. Main thread only.

#include "Dictation/DictationState.h"
#include "Panels/PillController.h"
#include "Panels/ResultBoxView.h"
#include "Support/AsyncClock.h"

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <memory>

class DictationController;
class PanelMotion;
class ResultBoxPanel;
class ResultCardHost;

class ResultBoxController : public QObject
{
    Q_OBJECT

public:
    // `controller` stands for the application model: once it is gone, `show` does nothing and
    // `close` hides without telling anyone. `host` (may be null) is what the card asks of the
    // application besides the controller.
    ResultBoxController(QPointer<DictationController> controller, PanelMotion &motion,
                        std::shared_ptr<ResultCardHost> host,
                        std::shared_ptr<Clock> clock = Clock::real(),
                        std::shared_ptr<PillDesktop> desktop = PillDesktop::qt());
    ~ResultBoxController() override;

    static constexpr int margin = 16;
    static constexpr int fallbackWidth = 320;
    static constexpr int fallbackHeight = 170;

    ResultBoxPanel *panel() const { return m_panel.get(); }
    ResultBoxView *view() const;
    const QUuid &current() const { return m_current; }

    // Opens the card for a placement, replacing any card on screen.
    void show(const Placement &placement);
    // Closes the card without telling the dictation controller.
    void hide();
    // The keyboard's way to the card: while one shows, it comes to the front with its text box
    // focused, and Tab then reaches Close and Done. False when no card shows.
    bool takeKeyboard();
    // The card's own close request: ignored unless `token` is current.
    void close(const QUuid &token);

    // Where a card of `size` goes on a screen (Qt coordinates): 16 from the bottom-right corner
    // of its visible area.
    static QRect frame(const QRectF &visibleFrame, const QSize &size);

private:
    std::optional<PillScreen> chooseScreen() const;

    QPointer<DictationController> m_controller;
    PanelMotion &m_motion;
    std::shared_ptr<ResultCardHost> m_host;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<PillDesktop> m_desktop;
    std::unique_ptr<ResultBoxPanel> m_panel;
    QUuid m_current = QUuid::createUuid();
};
