/*
 * Opens the last result for editing and, on confirmation, hands the text back for the window that
 * was active before. open() copies the result into a model, remembers that window and presents the
 * view where the card stood. replace() takes what it needs, closes the panel and leaves the rest
 * to a detached coroutine, which waits for the window before it replaces the text; cancel() closes
 * and dismisses. The dictation controller holds a raw pointer to the model meanwhile, so close()
 * and the destructor clear it.
 */
#include "Panels/ResultEditorController.h"

#include "Dictation/DictationController.h"
#include "Panels/Announcer.h"
#include "Panels/PanelMotion.h"
#include "Panels/ResultBoxPanel.h"
#include "Panels/ResultCardHost.h"
#include "Panels/ResultEditorModel.h"
#include "Panels/ResultEditorView.h"
#include "Panels/X11PanelWindow.h"
#include "Platform/X11/X11ActiveWindow.h"
#include "Support/Async.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QLayout>
#include <cmath>

namespace {

// Waits until `target` is the active window again, asking for it first; at most `timeout`.
QCoro::Task<> returnTo(unsigned long target, WindowFocus focus, std::shared_ptr<Clock> clock)
{
    // Without a known window, or without a way to ask for the active one, a fixed pause stands in
    // for the wait.
    if (target == 0 || !focus.active) {
        co_await Async::sleep(ResultEditorController::replacePause, {}, clock);
        co_return;
    }
    if (focus.active() != target && focus.activate)
        focus.activate(target);
    // A timeout is not reported: the caller goes on either way.
    const double until = clock->now() + ResultEditorController::focusTimeout;
    while (focus.active() != target && clock->now() < until)
        co_await Async::sleep(ResultEditorController::focusPoll, {}, clock);
}

} // namespace

WindowFocus WindowFocus::x11()
{
    // Elsewhere both functions stay empty, which open() and returnTo() test before calling them.
    if (!X11PanelWindow::onX11())
        return {};
    // Both functions share this object, so it lives as long as any copy of them, including the one
    // in replace()'s coroutine.
    auto windows = std::make_shared<X11ActiveWindow>();
    return {[windows] { return windows->activeWindow(); },
            [windows](unsigned long window) { windows->activate(window); }};
}

ResultEditorController::ResultEditorController(QPointer<DictationController> controller,
                                               PanelMotion &motion,
                                               std::shared_ptr<ResultCardHost> host,
                                               std::shared_ptr<Clock> clock, WindowFocus focus)
    : m_controller(std::move(controller)), m_motion(motion), m_host(std::move(host)),
      m_clock(std::move(clock)), m_focus(std::move(focus)),
      m_panel(std::make_unique<ResultBoxPanel>())
{ }

ResultEditorController::~ResultEditorController()
{
    // Cleared only while it still points to this editor's model, so another editor's pointer is
    // left alone.
    if (m_controller && m_editor && m_controller->resultEditor == m_editor.get())
        m_controller->resultEditor = nullptr;
}

ResultEditorView *ResultEditorController::view() const
{
    return qobject_cast<ResultEditorView *>(m_panel->contentView());
}

bool ResultEditorController::isOurs(unsigned long window) const
{
    // internalWinId() is 0 until the panel has a native window and, unlike winId(), does not
    // create one; the first test keeps 0 from matching "no window".
    return m_panel->internalWinId() && m_panel->internalWinId() == window;
}

void ResultEditorController::open(const QRect &card)
{
    if (!m_controller || !m_controller->lastEditable())
        return;
    m_editor = std::make_shared<ResultEditorModel>(*m_controller->lastEditable());
    m_editor->setPanel(m_panel.get());
    m_controller->resultEditor = m_editor.get();

    const bool inPlace = m_controller->canReplaceLastInPlace();
    const std::optional<QString> destination
        = m_controller->lastRecord() ? m_controller->lastRecord()->destination : std::nullopt;
    // Read before the panel is presented, because the panel may then become the active window
    // itself.
    const unsigned long active = m_focus.active ? m_focus.active() : 0;
    // The panel is hidden before the text goes back, so it cannot be the target; 0 selects the
    // fixed pause.
    m_target = isOurs(active) ? 0 : active;

    const QPointer<ResultEditorController> self(this);
    auto *view = new ResultEditorView(
        m_editor, inPlace, destination,
        [self] {
            if (self)
                self->replace();
        },
        [self] {
            if (self)
                self->cancel();
        },
        [self](int height) {
            if (self)
                self->resized(height);
        },
        m_host ? m_host->talkKeyName() : QString(), m_controller);
    m_panel->setContentView(view);
    // Lays the new view out now, so that the measurements below are up to date.
    m_panel->layout()->activate();
    QSize size(view->width(), view->heightForWidth(ResultEditorView::cardWidth));
    if (size.height() <= 0)
        size = view->sizeHint();
    if (std::min(size.width(), size.height()) < 10)
        size = QSize(fallbackWidth, fallbackHeight);

    // Centred on the card and sharing its bottom edge. QRect::bottom() is the last row inside,
    // hence the + 1: a card at y 700 with height 170 ends at 869, and an editor 300 high starts at
    // 870 - 300 = 570 and also ends at 869.
    const QRect target(card.center().x() - size.width() / 2, card.bottom() + 1 - size.height(),
                       size.width(), size.height());
    m_motion.present(m_panel.get(), target, true);
    Announcer::say(ResultEditorView::openedAnnouncement);
}

void ResultEditorController::resized(int height)
{
    m_motion.fit(m_panel.get(), height, false);
}

void ResultEditorController::replace()
{
    if (!m_controller || !m_editor)
        return;
    const QString text = m_editor->text();
    const bool typedEdit = m_editor->typed() && text != m_editor->original();
    std::optional<DictationRecord> record = m_controller->lastRecord();
    // close() drops m_editor, so the text is read before it and this copy keeps the model alive
    // for the coroutine.
    const std::shared_ptr<ResultEditorModel> editor = m_editor;
    close();

    // Captures values and not `this`, so the work can finish after this object is gone.
    Async::detach([controller = m_controller, host = m_host, editor, text, typedEdit, record,
                   target = m_target, focus = m_focus, clock = m_clock]() mutable -> QCoro::Task<> {
        co_await returnTo(target, focus, clock);
        // The dictation controller may have been destroyed during the wait.
        if (!controller)
            co_return;
        if (typedEdit && record && host) {
            // The lesson must start from the text the editor opened with, whatever output the
            // record holds.
            record->output = editor->original();
            host->learn(*record, text);
        }
        co_await controller->replaceLastResult(text);
    });
}

void ResultEditorController::cancel()
{
    // Closing first clears the dictation controller's pointer before it is told to dismiss.
    close();
    if (m_controller)
        m_controller->dismiss();
}

void ResultEditorController::close()
{
    if (QAbstractAnimation *running = m_motion.running(m_panel.get()))
        running->stop();
    m_panel->hide();
    // A fade stopped halfway would leave the panel partly transparent for its next use.
    m_panel->setWindowOpacity(1);
    m_panel->removeContentView();
    if (m_controller && m_editor && m_controller->resultEditor == m_editor.get())
        m_controller->resultEditor = nullptr;
    // Released after the raw pointer was cleared, so that pointer does not outlast the model.
    m_editor.reset();
}
