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
    explicit ModelPresentation(bool withPanels = false) : m_withPanels(withPanels) { build(); }
    ~ModelPresentation() override
    {
        model.reset();
        VirtualClock::settle();
    }

    // The model made again signed in, with its speech model loaded: a press records.
    void makeReadyToDictate()
    {
        storeSignedIn();
        model.reset();
        VirtualClock::settle();
        build();
        loadSpeech();
        controller().setFormatter(std::make_shared<FakeFormatter>(clock));
    }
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

private:
    void build()
    {
        AppServices s = services();
        s.panels = m_withPanels;
        s.announce = [this](const QString &text) { announced.append(text); };
        model = std::make_unique<AppModel>(std::move(s));
    }

    bool m_withPanels;
};
