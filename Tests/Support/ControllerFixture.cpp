/*
 * Builds a dictation controller on test doubles and virtual time and drives it through dictations.
 * After an event or a clock step it runs posted work and waits for the window look-up, whose
 * answer can come from another thread and so may need more than one settling of the main thread.
 * The doubles, the clock and the history stay the same across a rebuild; only the controller is
 * replaced.
 */
#include "ControllerFixture.h"

ControllerFixture::ControllerFixture()
{
    history = std::make_shared<HistoryStore>(historyFolder.path());
    frontmost->bundleIdentifier = QStringLiteral("org.gnome.TextEditor");
    rebuild({});
}

void ControllerFixture::rebuild(const DictationController::Limits &limits,
                                std::shared_ptr<FrontmostAppProvider> frontmostApp)
{
    // Read before the old controller goes, so a rebuild keeps its settings; the constructor's
    // first call finds none and takes the defaults.
    const TesselSettings settings = controller ? controller->settings() : TesselSettings {};
    // The old controller goes, and the tasks its end wakes run out, before a new one uses the same
    // doubles.
    controller.reset();
    settle();
    DictationController::Collaborators collaborators;
    collaborators.recorder = recorder;
    collaborators.transcriber = transcriber;
    collaborators.formatter = formatter;
    collaborators.inserter = inserter;
    collaborators.frontmostApp = frontmostApp ? std::move(frontmostApp) : frontmost;
    collaborators.history = history;
    collaborators.host = host;
    collaborators.speaker = speaker;
    collaborators.muter = muter;
    collaborators.samples = sampleSink;
    collaborators.editWatcher = editWatcher;
    collaborators.corrections = corrections;
    controller
        = std::make_unique<DictationController>(settings, std::move(collaborators), clock, limits);
    // The controller is also the context object, so the connection ends with it; states is not
    // cleared and keeps growing across rebuilds.
    QObject::connect(controller.get(), &DictationController::stateChanged, controller.get(),
                     [this](const DictationState &state) { states.append(state); });
}

ControllerFixture::~ControllerFixture()
{
    // A look-up still held must not outlive the test on its pool.
    frontmost->letGo();
    controller.reset();
    // Tasks woken by the cancellations of the controller's fields end now.
    settle();
}

void ControllerFixture::send(const HotkeyEvent &event)
{
    controller->handle(event);
    settleLookUp();
}

void ControllerFixture::advance(double seconds)
{
    clock->advance(seconds);
    settleLookUp();
}

void ControllerFixture::settleLookUp()
{
    settle();
    // A held question counts as taken, because its answer comes only when the test lets it go and
    // waiting would run into the timeout.
    const auto taken
        = [this] { return !controller->lookingUpTarget() || frontmost->heldQuestions > 0; };
    if (!taken()) {
        EXPECT_TRUE(AsyncTesting::runUntil(taken)) << "the press's window look-up never ended";
        settle();
    }
}

void ControllerFixture::settle()
{
    VirtualClock::settle();
}

QStringList ControllerFixture::stateLog() const
{
    QStringList log;
    for (const DictationState &state : states)
        log.append(describe(state));
    return log;
}

void ControllerFixture::changeSettings(const std::function<void(TesselSettings &)> &change)
{
    TesselSettings settings = controller->settings();
    change(settings);
    controller->setSettings(std::move(settings));
}

void ControllerFixture::dictate(const QString &words, DictationMode mode, double seconds)
{
    // The recording is as long as the key is held, so the speech and the virtual time agree.
    recorder->recordings = {FakeRecorder::speechLike(seconds)};
    transcriber->script.push_back(words);
    send(HotkeyEvent::pressed(mode));
    advance(seconds);
    send(HotkeyEvent::released(mode));
    finishWork();
}

void ControllerFixture::leaveOnClipboard(const QString &words)
{
    // Typing is refused until the work has ended, as the words are placed only then; afterwards
    // the host's former answer is restored.
    const bool allowed = std::exchange(host->allowsTyping, false);
    recorder->recordings = {FakeRecorder::speechLike(1.0)};
    transcriber->script.push_back(words);
    send(HotkeyEvent::pressed(DictationMode::autoDetect));
    send(HotkeyEvent::released(DictationMode::autoDetect));
    finishWork();
    host->allowsTyping = allowed;
}

void ControllerFixture::finishWork()
{
    const auto done = AsyncTesting::observe(controller->waitForWork());
    EXPECT_TRUE(AsyncTesting::runUntil([&] {
        settle();
        return done->ended;
    })) << "the controller's work never ended";
    settle();
}

bool ControllerFixture::workDone() const
{
    // No events run between starting the wait and reading the outcome, so this is true only when
    // the wait ends without suspending.
    return AsyncTesting::observe(controller->waitForWork())->ended;
}

bool ControllerFixture::reach(const std::function<bool()> &reached)
{
    return AsyncTesting::runUntil([&] {
        settle();
        return reached();
    });
}

void ControllerFixture::focusField(std::optional<bool> takesText, std::optional<QString> before)
{
    Destination field;
    field.focusTakesText = takesText;
    field.textBeforeCursor = std::move(before);
    // The whole focus is replaced, so nothing set by an earlier call carries over.
    frontmost->focus = field;
}
