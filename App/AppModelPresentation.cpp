// The controller's state turned into what the user sees, and learning from an edited result.

#include "AppModel.h"

#include "Dictation/DictationController.h"
#include "Insertion/DestinationProfiles.h"
#include "Learning/EditLearning.h"
#include "Panels/Announcer.h"
#include "Panels/HUDController.h"
#include "Panels/HUDPanel.h"
#include "Panels/MathView.h"
#include "Panels/PanelMotion.h"
#include "Panels/PillController.h"
#include "Panels/PillPanel.h"
#include "Panels/ResultBoxController.h"
#include "Panels/ResultBoxPanel.h"
#include "Panels/ResultEditorController.h"
#include "Store/CorrectionStore.h"
#include "Support/Text.h"
#include "Tessel.h"

#include <QPointer>
#include <QTimer>

namespace {

// How long one message stays on the bar before flashOnBar clears it.
constexpr double barMessageSeconds = 3;
constexpr double wrongSideHintSeconds = 5;
// Compared with the difference of two clock readings in wrongSide. It spaces out the bar message
// only; the hint is set on every wrong press.
constexpr double wrongSideFlashInterval = 600;
const QString wrongSideSymbol = QStringLiteral("keyboard");
const QString learnedSymbol = QStringLiteral("character.book.closed.fill");

// Differences at the ends do not count, because both sides are trimmed first: "send it " against
// "send it" is no edit, and no sample is recorded for it.
bool differ(const QString &a, const QString &b)
{
    return Text::trimmed(a) != Text::trimmed(b);
}

} // namespace

// Every hook holds a QPointer instead of a plain this, so a hook that runs after the model is gone
// answers false, null or an empty value. The shared panel motion is made first because all three
// controllers below are given it.
void AppModel::makeCards()
{
    m_panelMotion = std::make_shared<PanelMotion>();
    QPointer<AppModel> self(this);
    HUDHooks hooks;
    hooks.showTesselBar = [self] { return self && self->settings().showTesselBar; };
    // m_resultEditor is made last in this method, so the null check also covers a call that comes
    // before then.
    hooks.resultEditorOpen
        = [self] { return self && self->m_resultEditor && self->m_resultEditor->editor(); };
    hooks.hovering = [self] { return self && self->hudHovering; };
    hooks.setHovering = [self](bool hovering) {
        if (self)
            self->hudHovering = hovering;
    };
    hooks.openResultEditor = [self] {
        if (self)
            self->openResultEditor();
    };
    m_hud = new HUDController(
        *m_controller, m_pill, *m_panelMotion, std::move(hooks), PillDesktop::qt(),
        m_services.clock,
        [self](const QString &text) {
            if (self)
                self->announce(text);
        },
        this);

    // The result box and the result editor each get a copy of this function, so an edit made in
    // either one goes through the same learn method.
    auto learn = [self](const DictationRecord &record, const QString &edited) {
        return self ? self->learn(record, edited) : EditLesson {};
    };
    ResultBoxHooks boxHooks;
    boxHooks.actions.learn = learn;
    boxHooks.actions.openAccessibilitySettings = [self] {
        if (self)
            self->openAccessibilitySettings();
    };
    boxHooks.showTesselBar = [self] { return self && self->settings().showTesselBar; };
    // The pill's panel is looked up at each call, and null is the answer when there is no pill.
    boxHooks.barPanel
        = [self]() -> QWidget * { return self && self->m_pill ? self->m_pill->panel() : nullptr; };
    m_resultBox = new ResultBoxController(m_controller, *m_panelMotion, std::move(boxHooks),
                                          m_services.clock);
    // The constructor is given no parent, so this call is what ties the controller's lifetime to
    // the model.
    m_resultBox->setParent(this);

    ResultEditorHooks editorHooks;
    editorHooks.learn = learn;
    editorHooks.talkKeyName
        = [self] { return self ? displayName(self->settings().talkKey) : QString(); };
    m_resultEditor = new ResultEditorController(m_controller, *m_panelMotion,
                                                std::move(editorHooks), m_services.clock);
    m_resultEditor->setParent(this);

    // The formula renderer starts with the application, not with the first result.
    QTimer::singleShot(0, this, [self] {
        if (self)
            MathView::warmUp(self);
    });
}

// A function given with the services replaces the real announcer completely; the two never speak
// together.
void AppModel::announce(const QString &text)
{
    if (m_services.announce)
        m_services.announce(text);
    else
        Announcer::say(text);
}

// --- Dictation state to bar and card ---

void AppModel::stateChanged(const DictationState &state)
{
    using Kind = DictationState::Kind;
    const Kind kind = state.kind();
    if (kind == Kind::result)
        m_account->markActiveToday();

    // Read now, one turn after the state was published, not when it changed.
    const bool queued = m_controller->hasQueuedPress();
    // A press that still waits in the queue keeps hands-free on after the recording ends, since
    // that press has yet to be handled.
    if (kind != Kind::recording) {
        if (!queued && m_hotkeys)
            m_hotkeys->endHandsFree();
    } else if (settings().showTesselBar && m_pill) {
        m_pill->place(false);
    }

    if (m_hotkeys) {
        // Result, error, idle and inserting do not count as working. While text is being inserted,
        // Escape is therefore captured only if another press is queued.
        const bool working = kind == Kind::recording || kind == Kind::transcribing
            || kind == Kind::formatting || kind == Kind::confirming;
        m_hotkeys->setCapturesEscape(working || queued);
        // Return is taken in this one state, where the status text offers it as the key that
        // inserts.
        m_hotkeys->setCapturesReturn(kind == Kind::confirming);
    }

    if (m_hud)
        m_hud->update(state);

    // The slot is emptied before flashOnBar runs. The controller may have left idle since this
    // state was published, and then flashOnBar puts the message back to wait for the next idle;
    // emptying the slot afterwards would lose it.
    if (kind == Kind::idle && m_waitingBarMessage) {
        const auto [message, symbol] = *std::exchange(m_waitingBarMessage, std::nullopt);
        flashOnBar(message, symbol);
    }
}

// Shows a message at once when the controller is idle, and otherwise keeps it until stateChanged
// sees idle. There is room for one waiting message, so a later one replaces an earlier one. A
// waiting message is announced when it is shown, not when it is stored.
void AppModel::flashOnBar(const QString &message, const QString &symbol)
{
    if (m_controller->state().kind() != DictationState::Kind::idle) {
        m_waitingBarMessage = std::make_pair(message, symbol);
        return;
    }
    // The wait below clears only the message; the symbol is left as it is.
    setBarSymbol(symbol);
    setBarMessage(message);
    announce(message);

    // The wait of the previous message must end here. Otherwise a message shown 2 seconds after
    // another would be cleared by the older wait after 1 second instead of 3.
    m_barMessageClear.cancel();
    QPointer<AppModel> self(this);
    m_barMessageClear.start([self, clock = m_services.clock](CancelToken token) -> QCoro::Task<> {
        co_await Async::sleep(barMessageSeconds, token, clock);
        if (self)
            self->setBarMessage(std::nullopt);
    });
}

// Gives two signs of different frequency: the hint on every call, the bar message at most once per
// interval. With flashes counted from a clock reading of 100, a press at 400 sets only the hint,
// and one at 700 flashes again because 600 is no longer below the limit.
void AppModel::wrongSide(HotkeyKey key)
{
    const QString name = plainName(key);
    const QString hint = QStringLiteral("That was the left ") + name
        + QStringLiteral(" key. Hold the one on the right to talk.");
    setWrongSideHint(hint);

    // Each hint clears its own text only: a newer, different hint stays. The earlier wait is not
    // cancelled, so a repeated hint still goes 5 seconds after the first.
    QPointer<AppModel> self(this);
    m_wrongSideClear.start(
        [self, hint, clock = m_services.clock](CancelToken token) -> QCoro::Task<> {
            co_await Async::sleep(wrongSideHintSeconds, token, clock);
            if (self && self->m_wrongSideHint == hint)
                self->setWrongSideHint(std::nullopt);
        });

    const double now = m_services.clock->now();
    if (m_lastWrongSideFlash && now - *m_lastWrongSideFlash < wrongSideFlashInterval)
        return;
    // The time is noted even if flashOnBar only stores the message for later, so presses during a
    // dictation do not replace the waiting message again and again.
    m_lastWrongSideFlash = now;
    flashOnBar(QStringLiteral("Use the right ") + name + QStringLiteral(" key to talk"),
               wrongSideSymbol);
}

// A tap leads to setup only from idle. In any other state it goes on to toggleHandsFree, so a
// running recording can still be stopped after the access or the hotkeys were lost.
void AppModel::pillTapped()
{
    if ((!m_accessibilityGranted || !m_hotkeysActive)
        && m_controller->state().kind() == DictationState::Kind::idle) {
        if (showSetup)
            showSetup();
        else
            openAccessibilitySettings();
        return;
    }
    toggleHandsFree();
}

// Drives the controller with the same kind of events the hotkey uses, so the pill needs no
// separate path for starting and stopping.
void AppModel::toggleHandsFree()
{
    const DictationState &state = m_controller->state();
    switch (state.kind()) {
    case DictationState::Kind::idle:
    case DictationState::Kind::result:
    case DictationState::Kind::error:
        // The press must come before the lock: the first event starts the dictation, the second
        // keeps it going without a held key.
        m_controller->handle(HotkeyEvent::pressed(DictationMode::autoDetect));
        m_controller->handle(HotkeyEvent::lockedOn());
        break;
    case DictationState::Kind::recording:
        // The release carries the mode of the running recording, which relies on a recording state
        // having one.
        m_controller->handle(HotkeyEvent::released(*state.mode()));
        break;
    // A tap while a result is being worked on neither cancels it nor queues another dictation.
    case DictationState::Kind::transcribing:
    case DictationState::Kind::formatting:
    case DictationState::Kind::confirming:
    case DictationState::Kind::inserting:
        break;
    }
}

// Lets the editor take the place of the card. Nothing happens without an editable last result.
void AppModel::openResultEditor()
{
    if (!m_hud || !m_resultEditor || !m_controller->lastResultIsEditable())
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
    // Read before the card is dismissed, so that the editor opens where the card is. A hidden card
    // has no useful place on screen, and its resting frame is used instead.
    const QRect over = card->isVisible() ? card->geometry() : m_hud->restingFrame();
    // The card stops taking mouse events in the next step, so no leave event can be counted on to
    // end the hover.
    hudHovering = false;
    card->setIgnoresMouseEvents(true);
    m_panelMotion->dismiss(card);
    m_resultEditor->open(over);
}

QString AppModel::statusText() const
{
    return statusText(m_controller->state(), m_accessibilityGranted, m_hotkeysActive,
                      m_speechModel->state(), m_speechModel->standInActive());
}

// Works from its arguments alone. The dictation state comes first, then missing access, then the
// speech model: a running recording reads "Listening" even if access is missing, and a failed
// model is reported only once access is there.
QString AppModel::statusText(const DictationState &state, bool accessibilityGranted,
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
        return state.message().value_or(QString());
    case Kind::inserting:
        return QStringLiteral("Inserting");
    case Kind::idle:
        break;
    }

    if (!accessibilityGranted || !hotkeysActive)
        return QStringLiteral("Allow ") + Tessel::name
            + QStringLiteral(" in the desktop's settings > Accessibility to use the key and type");
    // Progress is a fraction, shown without decimals: 0.426 becomes "43".
    const auto percent = [&] { return QString::number(modelState.progress() * 100, 'f', 0); };
    switch (modelState.kind()) {
    case ModelState::Kind::failed:
        return QStringLiteral("Speech model failed: ") + modelState.message();
    case ModelState::Kind::notLoaded:
        return QStringLiteral("Loading speech model");
    case ModelState::Kind::preparing:
        // With standInActive the text begins with "Ready", since dictation need not wait for the
        // full model.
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

// --- Learning from an edited result ---

EditLesson AppModel::learn(const DictationRecord &record, const QString &edited)
{
    const QString mode = rawValue(record.mode);
    if (differ(record.output, edited) && m_sampleUploader)
        m_sampleUploader->record(DictationSample(
            DictationSample::Kind::correction, record.transcript, record.output, edited,
            record.appBundleIdentifier, mode, settings().language, QStringLiteral("ok"),
            std::nullopt,
            DestinationProfiles::isPersonal(record.destination, record.appBundleIdentifier),
            m_services.clock->date()));

    // The lesson is worked out against the dictionary as it was before addLearned extends it.
    const EditLesson lesson
        = EditLearning::lesson(record.output, edited, settings().dictionaryWords);
    // New words are added whatever learnFromCorrections says; that setting decides only whether
    // the whole correction is kept.
    addLearned(lesson.newWords);
    if (lesson.savesCorrection && settings().learnFromCorrections)
        m_corrections->add(record.transcript, record.mode, edited);
    return lesson;
}

// Only the text before and after the edit is known here. The application and destination are taken
// from the controller's last record, the transcript stays empty and the mode is given as
// autoDetect.
void AppModel::learnFromEditInPlace(const QString &inserted, const QString &now)
{
    const std::optional<DictationRecord> last = m_controller->lastRecord();
    const std::optional<QString> app = last ? last->appBundleIdentifier : std::nullopt;
    if (differ(inserted, now) && m_sampleUploader)
        m_sampleUploader->record(DictationSample(
            DictationSample::Kind::correction, QString(), inserted, now, app,
            rawValue(DictationMode::autoDetect), settings().language, QStringLiteral("ok"),
            std::nullopt,
            DestinationProfiles::isPersonal(last ? last->destination : std::nullopt, app),
            m_services.clock->date()));
    // This road teaches words only, never a correction.
    addLearned(EditLearning::lesson(inserted, now, settings().dictionaryWords).newWords);
}

// Without words there is neither a settings change nor a message, so callers can pass on a
// lesson's list unchecked.
void AppModel::addLearned(const QStringList &words)
{
    if (words.isEmpty())
        return;
    // The change is made on a copy and assigned as a whole, so it goes through setSettings like
    // any other.
    TesselSettings changed = settings();
    changed.dictionaryWords.append(words);
    setSettings(std::move(changed));
    flashOnBar(learnedMessage(words), learnedSymbol);
}

QString AppModel::editLostMessage()
{
    return QStringLiteral("Lost track of your edit, nothing learned");
}

void AppModel::editLost()
{
    flashOnBar(editLostMessage(), learnedSymbol);
}

// Keeps the message short enough for the bar: two or more words are only counted, and one word
// longer than 14 graphemes gets the shorter sentence. Graphemes are counted so that a letter with
// a combining accent is one, not two.
QString AppModel::learnedMessage(const QStringList &words)
{
    if (words.size() >= 2)
        return QStringLiteral("Added %1 words to your dictionary").arg(words.size());
    const QString word = words.isEmpty() ? QString() : words.first();
    if (Text::graphemeCount(word) > 14)
        return QStringLiteral("Learned ") + word;
    return QStringLiteral("Added ") + word + QStringLiteral(" to your dictionary");
}
