/*
 * Turns the dictation controller's state into what the user sees and hears: the bar, the cards,
 * the announcements and the status line. Two connections to stateChanged share the work: a direct
 * one sets the capture of Return at once, and a queued one runs stateChanged for the rest. Texts
 * on the bar come in two kinds, a timed flash from sayOnBar and a kept notice from keepOnBar, and
 * both end up in m_barMessage, from where followBar carries them to the pill. The panels are
 * optional, so their pointers are tested before use. Settings are changed by copying them, editing
 * the copy and setting it whole.
 */
#include "Model/Presenter.h"

#include "BuiltInService.h"
#include "Dictation/DictationController.h"
#include "Interfaces/HotkeyProvider.h"
#include "Learning/EditLesson.h"
#include "Model/AccountModel.h"
#include "Model/AppServices.h"
#include "Model/BarFacts.h"
#include "Model/EditLearner.h"
#include "Model/PermissionsModel.h"
#include "Model/SettingsHolder.h"
#include "Model/SpeechModelHolder.h"
#include "Panels/Announcer.h"
#include "Panels/HUDController.h"
#include "Panels/HUDPanel.h"
#include "Panels/PanelMotion.h"
#include "Panels/PillController.h"
#include "Panels/PillPanel.h"
#include "Panels/ResultBoxController.h"
#include "Panels/ResultBoxPanel.h"
#include "Panels/ResultCardHost.h"
#include "Panels/ResultEditorController.h"
#include "Tessel.h"

#include <QPointer>
#include <QTimer>

namespace {

constexpr double wrongSideHintSeconds = 5;
constexpr double wrongSideFlashInterval = 600;
const QString wrongSideSymbol = QStringLiteral("keyboard");

} // namespace

// Answers the HUD controller's questions from the presenter's present state. The controller shares
// ownership of this object, so it may outlive the presenter; hence the QPointer, tested in each
// answer.
class Presenter::CardHost final : public HUDHost
{
public:
    explicit CardHost(Presenter &presenter) : m_presenter(&presenter) { }

    // A presenter that has gone shows no bar, no editor and no hovering.
    bool showTesselBar() override
    {
        return m_presenter && m_presenter->m_settings.settings().showTesselBar;
    }
    bool resultEditorOpen() override
    {
        return m_presenter && m_presenter->m_resultEditor && m_presenter->m_resultEditor->editor();
    }
    bool hovering() override { return m_presenter && m_presenter->hudHovering; }

private:
    const QPointer<Presenter> m_presenter;
};

// The same kind of link for the result box and the result editor, which share one instance. The
// learner is held weakly by the presenter too, so learn tests both and returns an empty lesson
// when either is gone.
class Presenter::ResultHost final : public ResultCardHost
{
public:
    explicit ResultHost(Presenter &presenter) : m_presenter(&presenter) { }

    // A presenter or learner that has gone learns nothing; a presenter that has gone opens
    // nothing and shows no bar.
    EditLesson learn(const DictationRecord &record, const QString &edited) override
    {
        return m_presenter && m_presenter->m_learner ? m_presenter->m_learner->learn(record, edited)
                                                     : EditLesson {};
    }
    void openAccessibilitySettings() override
    {
        if (m_presenter)
            emit m_presenter->accessibilitySettingsWanted();
    }
    bool showTesselBar() override
    {
        return m_presenter && m_presenter->m_settings.settings().showTesselBar;
    }
    QWidget *barPanel() override
    {
        return m_presenter && m_presenter->m_pill ? m_presenter->m_pill->panel() : nullptr;
    }
    QString talkKeyName() override
    {
        return m_presenter ? displayName(m_presenter->m_settings.settings().talkKey) : QString();
    }

private:
    const QPointer<Presenter> m_presenter;
};

Presenter::Presenter(DictationController &controller, SettingsHolder &settings,
                     SpeechModelHolder &speech, AccountModel &account,
                     PermissionsModel &permissions, const AppServices &services,
                     EditLearner &learner, QObject *parent)
    : QObject(parent), m_controller(controller), m_settings(settings), m_speech(speech),
      m_account(account), m_permissions(permissions), m_clock(services.clock),
      m_announce(services.announce), m_hotkeys(services.hotkeys), m_learner(&learner)
{
    // Without panels the controllers below are not made; state, notices and announcements still
    // work.
    if (services.panels)
        makePanels();

    // Clipboard placements, synchronously, repeated equal values dropped.
    connect(&m_controller, &DictationController::toPlaceChanged, this,
            [this, last = std::optional<std::optional<Placement>>()](
                const std::optional<Placement> &placement) mutable {
                // The outer optional is empty until the first signal, so a first value of "no
                // placement" still gets through and hides the box. A second one in a row equals
                // the stored value and is dropped.
                if (last && *last == placement)
                    return;
                last = placement;
                // A placement shows the result card, none hides it.
                if (!m_resultBox)
                    return;
                if (placement)
                    m_resultBox->show(*placement);
                else
                    m_resultBox->hide();
            });
    // Return is taken exactly while an equation waits for it, and only in its window, from the
    // moment the state says so: a Return typed the moment the wait ends is the user's.
    connect(&m_controller, &DictationController::stateChanged, this,
            [this](const DictationState &state) {
                if (!m_hotkeys)
                    return;
                const bool confirming = state.kind() == DictationState::Kind::confirming;
                // The window is set before the capture is switched on, so Return is not taken for
                // the window of an earlier equation.
                if (confirming)
                    m_hotkeys->setReturnWindow(m_controller.targetWindow());
                m_hotkeys->setCapturesReturn(confirming);
            });
    // The controller's state, one turn of the event loop later.
    connect(
        &m_controller, &DictationController::stateChanged, this,
        [this](const DictationState &state) { stateChanged(state); }, Qt::QueuedConnection);
    // The bar's facts follow the settings through followBar; this connection only shows or hides
    // the bar.
    connect(&m_settings, &SettingsHolder::followUp, this, &Presenter::settingsChanged);
}

Presenter::~Presenter() = default;

void Presenter::settingsChanged(const TesselSettings &previous)
{
    if (previous.showTesselBar != m_settings.settings().showTesselBar)
        showBar(m_settings.settings().showTesselBar);
}

void Presenter::makePanels()
{
    QPointer<Presenter> self(this);
    // The pill asks for its placement through this callback and reports a new one through
    // placementChosen, so the settings stay the only place where it is kept. No value means that
    // the user has chosen none.
    m_pill = new PillController([self]() -> std::optional<BarPlacement> {
        return self ? self->m_settings.settings().barPlacement : std::nullopt;
    });
    m_pill->setParent(this);
    connect(m_pill, &PillController::placementChosen, this,
            [this](const std::optional<BarPlacement> &placement) {
                TesselSettings changed = m_settings.settings();
                changed.barPlacement = placement;
                m_settings.set(std::move(changed));
            });
    connect(m_pill, &PillController::tapped, this, &Presenter::pillTapped);
    m_pill->setMeter(&m_controller.meter());
    // The pill is also the context of these connections, so they end with it and the captured
    // pointer is not used afterwards.
    followBar(m_pill, [pill = m_pill](const PillFacts &facts) { pill->setFacts(facts); });
    makeCards();
}

// Gives `apply` a fresh set of facts whenever one of their sources changes. The read function
// collects all the presenter's facts each time instead of passing on the one that changed, so a
// single update serves the controller, the two bar signals, the two permission signals and the
// settings. The connections last as long as `context`.
void Presenter::followBar(QObject *context, std::function<void(const PillFacts &)> apply)
{
    const QPointer<Presenter> self(this);
    const auto read = [self] {
        PillFacts facts;
        // With the presenter gone the facts keep their default values.
        if (!self)
            return facts;
        facts.accessibilityGranted = self->m_permissions.accessibilityGranted();
        facts.hotkeysActive = self->m_permissions.hotkeysActive();
        facts.barMessage = self->m_barMessage;
        facts.barSymbol = self->m_barSymbol;
        facts.talkKey = self->m_settings.settings().talkKey;
        return facts;
    };
    const auto update = BarFacts::follow(m_controller, context, read, std::move(apply));
    for (const auto signal : {&Presenter::barMessageChanged, &Presenter::barSymbolChanged})
        connect(this, signal, context, update);
    for (const auto signal :
         {&PermissionsModel::accessibilityGrantedChanged, &PermissionsModel::hotkeysActiveChanged})
        connect(&m_permissions, signal, context, update);
    connect(&m_settings, &SettingsHolder::changed, context, update);
}

void Presenter::showBar(bool shown)
{
    if (!m_pill || !m_pill->panel())
        return;
    if (shown) {
        // Placed before it is shown, so that it does not appear at an old position first.
        m_pill->place(false);
        m_pill->panel()->show();
        m_pill->panel()->raise();
    } else {
        m_pill->panel()->hide();
    }
}

void Presenter::resetBarPosition()
{
    TesselSettings changed = m_settings.settings();
    // The stored choice is cleared before the pill is placed again, since the pill reads its
    // placement back from the settings.
    changed.barPlacement = std::nullopt;
    m_settings.set(std::move(changed));
    if (m_pill)
        m_pill->place(true);
}

void Presenter::makeCards()
{
    // Made first, because the three controllers below all take a reference to this one object.
    m_panelMotion = std::make_shared<PanelMotion>();
    QPointer<Presenter> self(this);
    m_hud = new HUDController(
        m_controller, m_pill, *m_panelMotion, std::make_shared<CardHost>(*this), PillDesktop::qt(),
        m_clock,
        [self](const QString &text) {
            if (self)
                self->announce(text);
        },
        this);
    // Kept here so that CardHost can answer hovering; openResultEditor also resets it.
    connect(m_hud, &HUDController::hoveringChanged, this,
            [this](bool hovering) { hudHovering = hovering; });
    connect(m_hud, &HUDController::editRequested, this, &Presenter::openResultEditor);

    const std::shared_ptr<ResultCardHost> resultHost = resultCardHost();
    m_resultBox = new ResultBoxController(&m_controller, *m_panelMotion, resultHost, m_clock);
    m_resultBox->setParent(this);
    m_resultEditor = new ResultEditorController(&m_controller, *m_panelMotion, resultHost, m_clock);
    m_resultEditor->setParent(this);
}

void Presenter::announce(const QString &text)
{
    // The announcer from the services takes the place of the panels' own when there is one.
    if (m_announce)
        m_announce(text);
    else
        Announcer::say(text);
}

// --- Dictation state to bar and card ---

void Presenter::stateChanged(const DictationState &state)
{
    using Kind = DictationState::Kind;
    // This runs queued, so `state` is the one that was published, while m_controller.state() may
    // already have moved on. What follows uses `kind` for the published state and asks the
    // controller only for the queued press.
    const Kind kind = state.kind();
    if (kind == Kind::result) {
        m_account.markActiveToday();
        if (state.record())
            sayServiceProblem(*state.record());
    }

    // Read now, one turn after the state was published, not when it changed.
    const bool queued = m_controller.hasQueuedPress();
    // Hands-free mode ends with the recording, except when another press is already queued: that
    // press still needs it.
    if (kind != Kind::recording) {
        if (!queued && m_hotkeys)
            m_hotkeys->endHandsFree();
    } else if (m_settings.settings().showTesselBar && m_pill) {
        m_pill->place(false);
    }

    if (m_hotkeys) {
        // Escape is taken while there is something to cancel. A queued press counts as well: in
        // the result state `working` is false, yet with a press queued Escape is still captured.
        const bool working = kind == Kind::recording || kind == Kind::transcribing
            || kind == Kind::formatting || kind == Kind::confirming;
        m_hotkeys->setCapturesEscape(working || queued);
    }

    if (m_hud)
        m_hud->update(state);

    // The exchange empties the slot before sayOnBar runs. If the controller has left idle
    // meanwhile, sayOnBar stores the message again, and clearing the slot afterwards would lose
    // it.
    if (kind == Kind::idle && m_waitingBarMessage) {
        sayOnBar(*std::exchange(m_waitingBarMessage, std::nullopt));
    }
}

void Presenter::sayServiceProblem(const DictationRecord &record)
{
    // The built-in service is asked only while the settings point at the default server; with
    // another server the problem is empty, which also resets the flag below.
    const QString problem = m_settings.settings().serverURL() == Tessel::defaultServerURL()
        ? BuiltInService::problem()
        : QString();
    if (problem.isEmpty()) {
        m_serviceProblemSaid = false;
        return;
    }
    // Said on the first dictation since the service went, whoever formats, and on every one
    // that went without it: the card's note only says that the server was not reached.
    if (m_serviceProblemSaid && record.status != FormatResult::Status::fellBack)
        return;
    // With a lasting problem, the first dictation says it, a second that was formatted normally
    // stays silent, and a third that fell back says it again. Once the problem is empty the count
    // starts afresh.
    m_serviceProblemSaid = true;
    sayOnBar({problem, QStringLiteral("exclamationmark.triangle.fill"), serviceProblemSeconds});
}

void Presenter::flashOnBar(const QString &message, const QString &symbol)
{
    sayOnBar({message, symbol, barMessageSeconds});
}

void Presenter::sayOnBar(const BarMessage &message)
{
    // Checks the controller's present state, not a published one. One message can wait: a later
    // one replaces it, and stateChanged says it at the next idle.
    if (m_controller.state().kind() != DictationState::Kind::idle) {
        m_waitingBarMessage = message;
        return;
    }
    // The symbol goes first, so that followers woken by the message's signal already read the
    // symbol that belongs to it.
    setBarSymbol(message.symbol);
    setBarMessage(message.message);
    announce(message.message);

    // Ends the wait of an earlier flash, so that its end does not cut this one short.
    m_barMessageClear.cancel();
    m_flashing = true;
    QPointer<Presenter> self(this);
    m_barMessageClear.start(
        [self, clock = m_clock, seconds = message.seconds](CancelToken token) -> QCoro::Task<> {
            // The presenter may be destroyed during the wait, so it is reached only through the
            // QPointer afterwards, and the clock is captured by value.
            co_await Async::sleep(seconds, token, clock);
            if (!self)
                co_return;
            self->m_flashing = false;
            // The flash gives way to the kept notice if there is one, else the bar's message is
            // cleared.
            self->showNotice();
        });
}

std::optional<QString> Presenter::notice() const
{
    return m_notice ? std::optional(m_notice->message) : std::nullopt;
}

void Presenter::keepOnBar(const QString &message, const QString &symbol)
{
    // The 0 seconds are not read: a notice has no timer and stays until it is dismissed or
    // replaced.
    m_notice = BarMessage {message, symbol, 0};
    // A new notice is to be spoken once, even when its text equals that of the one it replaces.
    m_noticeAnnounced = false;
    emit noticeChanged();
    // The bar shows a message only while no dictation is under way: it comes up after one.
    if (!m_flashing)
        showNotice();
}

void Presenter::dismissNotice()
{
    // With no notice kept there is nothing to change, and noticeChanged is not emitted.
    if (!std::exchange(m_notice, std::nullopt))
        return;
    emit noticeChanged();
    // During a flash the bar is left alone; when the flash ends, showNotice finds no notice and
    // clears it.
    if (!m_flashing)
        showNotice();
}

void Presenter::showNotice()
{
    if (m_notice) {
        setBarSymbol(m_notice->symbol);
        // Spoken only the first time. A notice covered by a flash comes back through here when the
        // flash ends, and the flag then keeps it silent.
        if (!std::exchange(m_noticeAnnounced, true))
            announce(m_notice->message);
    }
    // Without a notice only the message is cleared; the symbol keeps its last value.
    setBarMessage(m_notice ? std::optional(m_notice->message) : std::nullopt);
}

void Presenter::wrongSide(HotkeyKey key)
{
    const QString name = plainName(key);
    const QString hint = QStringLiteral("That was the left ") + name
        + QStringLiteral(" key. Hold the one on the right to talk.");
    setWrongSideHint(hint);

    // Each hint clears its own text only: a newer, different hint stays. The earlier wait is not
    // cancelled, so a repeated hint still goes 5 seconds after the first.
    QPointer<Presenter> self(this);
    m_wrongSideClear.start([self, hint, clock = m_clock](CancelToken token) -> QCoro::Task<> {
        co_await Async::sleep(wrongSideHintSeconds, token, clock);
        // The text is compared because another key's hint may have replaced this one during the
        // wait.
        if (self && self->m_wrongSideHint == hint)
            self->setWrongSideHint(std::nullopt);
    });

    const double now = m_clock->now();
    // The hint is set on every wrong press, the flash is limited. With a flash at 1000, a press at
    // 1300 is held back (300 is below 600) and one at 1600 flashes again. A press held back does
    // not move the stored time, so repeated presses cannot put off the next flash for good.
    if (m_lastWrongSideFlash && now - *m_lastWrongSideFlash < wrongSideFlashInterval)
        return;
    m_lastWrongSideFlash = now;
    flashOnBar(QStringLiteral("Use the right ") + name + QStringLiteral(" key to talk"),
               wrongSideSymbol);
}

void Presenter::pillTapped()
{
    // The order of the checks matters: missing permission or keys lead to setup before a notice
    // can be dismissed or a dictation started. Outside idle the tap goes on to toggleHandsFree, so
    // a running recording can still be stopped.
    if ((!m_permissions.accessibilityGranted() || !m_permissions.hotkeysActive())
        && m_controller.state().kind() == DictationState::Kind::idle) {
        emit setupWanted();
        return;
    }
    // A click on the kept sentence says it was seen; it starts no dictation.
    if (m_notice && !m_flashing && m_controller.state().kind() == DictationState::Kind::idle) {
        dismissNotice();
        return;
    }
    // A tap during a flash also lands here, since the kept sentence is not what the bar shows
    // then.
    toggleHandsFree();
}

void Presenter::toggleHandsFree()
{
    // Plays the talk key's part for a click: starts a locked recording when none is under way,
    // ends the one that runs, and does nothing while a dictation is being worked on.
    const DictationState &state = m_controller.state();
    switch (state.kind()) {
    case DictationState::Kind::idle:
    case DictationState::Kind::result:
    case DictationState::Kind::error:
        // The press has to come before the lock, as with the real key: the lock holds on to a
        // recording that the press began. No release follows; the next tap sends it.
        m_controller.handle(HotkeyEvent::pressed(DictationMode::autoDetect));
        m_controller.handle(HotkeyEvent::lockedOn());
        break;
    case DictationState::Kind::recording:
        // The release carries the mode of the running recording, which need not be the autoDetect
        // that a tap starts with.
        m_controller.handle(HotkeyEvent::released(*state.mode()));
        break;
    case DictationState::Kind::transcribing:
    case DictationState::Kind::formatting:
    case DictationState::Kind::confirming:
    case DictationState::Kind::inserting:
        break;
    }
}

void Presenter::openResultEditor()
{
    // While a result card shows, the key reaches the card (it never takes the keyboard itself).
    if (m_resultBox && m_resultBox->takeKeyboard())
        return;
    // Nothing opens without the panels or when the last result cannot be edited.
    if (!m_hud || !m_resultEditor || !m_controller.lastResultIsEditable())
        return;
    // An editor already open only comes to the front and takes the keyboard.
    if (m_resultEditor->editor()) {
        if (ResultBoxPanel *panel = m_resultEditor->panel()) {
            panel->raise();
            panel->activateWindow();
        }
        return;
    }
    HUDPanel *card = m_hud->panel();
    // The card's place is read before it is dismissed, because the editor opens over it. When the
    // card is hidden, its resting frame stands in.
    const QRect over = card->isVisible() ? card->geometry() : m_hud->restingFrame();
    // Reset by hand, so that CardHost does not go on reporting a pointer over a card that is being
    // dismissed.
    hudHovering = false;
    card->setIgnoresMouseEvents(true);
    m_panelMotion->dismiss(card);
    m_resultEditor->open(over);
}

QString Presenter::statusText() const
{
    return statusText(m_controller.state(), m_permissions.accessibilityGranted(),
                      m_permissions.hotkeysActive(), m_speech.state(), m_speech.standInActive());
}

// Depends on its arguments alone; the overload above fills them from the live objects. The first
// match wins: a dictation under way or just ended, then a missing permission or key source, then
// the speech model. So a model still downloading is mentioned only in idle and with the keys
// running.
QString Presenter::statusText(const DictationState &state, bool accessibilityGranted,
                              bool hotkeysActive, const ModelState &modelState, bool standInActive)
{
    using Kind = DictationState::Kind;
    switch (state.kind()) {
    case Kind::recording:
        return state.mode() == DictationMode::equation ? QStringLiteral("Listening (equation only)")
                                                       : QStringLiteral("Listening");
    case Kind::transcribing:
        return QStringLiteral("Transcribing");
    case Kind::formatting:
        return QStringLiteral("Formatting");
    case Kind::confirming:
        return QStringLiteral("Press Return to insert, Escape to cancel");
    case Kind::result:
        return QStringLiteral("Inserted");
    case Kind::error:
        // An error without a message gives an empty text.
        return state.message().value_or(QString());
    case Kind::inserting:
        return QStringLiteral("Inserting");
    case Kind::idle:
        break;
    }

    if (!accessibilityGranted || !hotkeysActive)
        return QStringLiteral("Allow ") + Tessel::name
            + QStringLiteral(" in the desktop's settings > Accessibility to use the key and type");
    // Rounds to whole percent: a progress of 0.426 gives "43". It is called only in the
    // downloading case, where progress has a meaning.
    const auto percent = [&] { return QString::number(modelState.progress() * 100, 'f', 0); };
    switch (modelState.kind()) {
    case ModelState::Kind::failed:
        return QStringLiteral("Speech model failed: ") + modelState.message();
    case ModelState::Kind::notLoaded:
        return QStringLiteral("Loading speech model");
    case ModelState::Kind::preparing:
        return standInActive ? QStringLiteral("Ready (getting the full speech model ready)")
                             : QStringLiteral("Getting the speech model ready");
    case ModelState::Kind::downloading:
        return standInActive
            ? QStringLiteral("Ready (downloading the full speech model, %1%)").arg(percent())
            : QStringLiteral("Downloading speech model %1%").arg(percent());
    case ModelState::Kind::ready:
        break;
    }
    return QStringLiteral("Ready");
}

std::shared_ptr<ResultCardHost> Presenter::resultCardHost()
{
    // Each call makes a new host; it does not keep the presenter alive.
    return std::make_shared<ResultHost>(*this);
}

void Presenter::setBarMessage(std::optional<QString> message)
{
    // An equal message emits nothing, so showNotice may be called repeatedly without waking the
    // followers.
    if (m_barMessage == message)
        return;
    // Stored before the signal, because followers read the new value back from the presenter while
    // it is emitted.
    m_barMessage = std::move(message);
    emit barMessageChanged();
}

void Presenter::setBarSymbol(QString symbol)
{
    if (m_barSymbol == symbol)
        return;
    m_barSymbol = std::move(symbol);
    emit barSymbolChanged();
}

void Presenter::setWrongSideHint(std::optional<QString> hint)
{
    // A repeated wrong press on the same key sets an equal hint and emits nothing.
    if (m_wrongSideHint == hint)
        return;
    m_wrongSideHint = std::move(hint);
    emit wrongSideHintChanged();
}
