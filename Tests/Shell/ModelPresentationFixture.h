#pragma once

// An application model on test doubles and virtual time, for the tests of what the model shows
// of the controller's state and of what it learns from an edit. The model reacts to a published
// state one turn later: `enter` publishes a state and lets that turn run.

#include "AppModelFixture.h"
#include "Support/ControllerFixture.h"

// A record of a dictation that gave `output`.
inline DictationRecord record(const QString &output, DictationMode mode = DictationMode::dictate,
                              const QString &transcript = QStringLiteral("spoken"))
{
    DictationRecord r;
    r.output = output;
    r.mode = mode;
    r.transcript = transcript;
    return r;
}

class ModelPresentation : public AppModelFixture
{
public:
    explicit ModelPresentation(bool withPanels = false)
    {
        AppServices s = services();
        s.panels = withPanels;
        s.announce = [this](const QString &text) { announced.append(text); };
        model = std::make_unique<AppModel>(std::move(s));
    }
    ~ModelPresentation() override
    {
        model.reset();
        VirtualClock::settle();
    }

    ControllerInternals internals() { return ControllerInternals {controller()}; }
    // Publishes a state; the model reacts one turn later.
    void enter(const DictationState &state)
    {
        controller().previewState(state);
        VirtualClock::settle();
    }
    void advance(double seconds)
    {
        clock->advance(seconds);
        VirtualClock::settle();
    }

    QStringList announced;
};
