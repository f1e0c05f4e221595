#include "ControllerFixture.h"

ControllerFixture::ControllerFixture()
{
    history = std::make_shared<HistoryStore>(historyFolder.path());
    frontmost->bundleIdentifier = QStringLiteral("org.gnome.TextEditor");
    DictationController::Collaborators collaborators;
    collaborators.recorder = recorder;
    collaborators.transcriber = transcriber;
    collaborators.formatter = formatter;
    collaborators.inserter = inserter;
    collaborators.frontmostApp = frontmost;
    collaborators.history = history;
    collaborators.host = host;
    collaborators.speaker = speaker;
    collaborators.muter = muter;
    collaborators.samples = sampleSink;
    collaborators.editWatcher = editWatcher;
    controller
        = std::make_unique<DictationController>(TesselSettings {}, std::move(collaborators), clock);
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
    const auto taken
        = [this] { return !internals().targetWatch().isRunning() || frontmost->heldQuestions > 0; };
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
