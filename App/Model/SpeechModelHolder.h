#pragma once

// The speech model as the application keeps it: the recogniser built for the current settings,
// the stand-in wrapper the dictation controller transcribes with, the model's state (downloading,
// preparing, ready, failed) and whether the system recogniser stands in meanwhile. It follows the
// settings by itself (language, vocabulary prompt, the file in use) and builds the recogniser
// again when another file is needed, announcing the new wrapper with `replaced`. The windows that
// show or pick the speech model hold this, not the application model. Main thread only.

#include "Model/ModelState.h"
#include "Model/SpeechModel.h"
#include "Support/Async.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class SettingsHolder;
class StandInTranscriber;
struct TesselSettings;

class SpeechModelHolder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ModelState state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool standInActive READ standInActive NOTIFY standInActiveChanged)

public:
    // Builds the recogniser for the current settings at once from `models` (not null); nothing
    // loads until `load`.
    SpeechModelHolder(SettingsHolder &settings, std::shared_ptr<SpeechModels> models,
                      QObject *parent = nullptr);
    ~SpeechModelHolder() override;

    const ModelState &state() const { return m_state; }
    bool standInActive() const { return m_standInActive; }
    // Dictation can start: the model is ready or the system recogniser stands in.
    bool speechReady() const { return m_state == ModelState::ready() || m_standInActive; }
    const std::shared_ptr<SpeechModel> &model() const { return m_model; }
    // What the dictation controller transcribes with.
    const std::shared_ptr<StandInTranscriber> &speech() const { return m_speech; }

    // Tells the recogniser the language, then loads (downloading when needed); the system
    // recogniser stands in meanwhile where it can.
    void start();
    // Loads again (a retry after a failure).
    void load();

signals:
    void stateChanged();
    void standInActiveChanged();
    // A new recogniser and wrapper were built for changed settings (speech() is the new one).
    void replaced();

private:
    void settingsChanged(const TesselSettings &previous);
    void build();
    void reload();
    void startStandInIfNeeded();
    std::optional<QString> vocabularyPrompt() const;
    void setState(ModelState state);
    void setStandInActive(bool active);
    // Coroutines take their state as parameters: a lambda coroutine's captures do not outlive
    // its first suspension reliably with this compiler.
    static QCoro::Task<> awaitLoad(QPointer<SpeechModelHolder> self,
                                   std::shared_ptr<SpeechModel> kept,
                                   std::shared_ptr<StandInTranscriber> keptSpeech,
                                   SpeechModel::Progress progress, SpeechModel::Preparing preparing,
                                   CancelToken cancel);
    static QCoro::Task<> prepareStandIn(QPointer<SpeechModelHolder> self,
                                        std::shared_ptr<StandInTranscriber> kept,
                                        std::shared_ptr<SpeechModels> models);

    SettingsHolder &m_settings;
    std::shared_ptr<SpeechModels> m_models;
    ModelState m_state;
    bool m_standInActive = false;
    std::shared_ptr<SpeechModel> m_model;
    std::shared_ptr<StandInTranscriber> m_speech;
    CancelSource m_loadCancel; // cancelled when a reload makes the running load stale
};
