#include "Model/SpeechModelHolder.h"

#include "Model/SettingsHolder.h"
#include "Model/SpeechModelChoice.h"
#include "Speech/MathVocabulary.h"
#include "Speech/StandInTranscriber.h"
#include "Support/Error.h"
#include "Support/Logging.h"

#include <QCoreApplication>

namespace {

// Runs `work` on the main thread if the holder still exists then; callable from any thread.
void onMainThread(QPointer<SpeechModelHolder> holder, std::function<void()> work)
{
    // Queued even when called on the main thread, so the work never runs inside the caller. The
    // holder is tested only when the work runs, since it may be destroyed while the call waits in
    // the queue.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [holder, work = std::move(work)] {
            if (holder)
                work();
        },
        Qt::QueuedConnection);
}

} // namespace

SpeechModelHolder::SpeechModelHolder(SettingsHolder &settings, std::shared_ptr<SpeechModels> models,
                                     QObject *parent)
    : QObject(parent), m_settings(settings), m_models(std::move(models))
{
    // Must come before the connection: settingsChanged uses m_model and m_speech without a null
    // check.
    build();
    connect(&m_settings, &SettingsHolder::followUp, this, &SpeechModelHolder::settingsChanged);
}

SpeechModelHolder::~SpeechModelHolder() = default;

void SpeechModelHolder::build()
{
    m_model
        = m_models->make(SpeechModelChoice::fileInUse(m_settings.settings()), vocabularyPrompt());
    // The wrapper asks through a weak pointer, so a wrapper still held elsewhere does not keep a
    // replaced model alive; once the model is gone the answer is false.
    std::weak_ptr<SpeechModel> weak = m_model;
    m_speech = std::make_shared<StandInTranscriber>(m_model->transcriber(),
                                                    [weak]() -> QCoro::Task<bool> {
                                                        const auto model = weak.lock();
                                                        co_return model && model->isLoaded();
                                                    });
}

std::optional<QString> SpeechModelHolder::vocabularyPrompt() const
{
    const TesselSettings &settings = m_settings.settings();
    if (!settings.vocabularyBiasing)
        return std::nullopt;
    return MathVocabulary::prompt(settings.dictionaryWords);
}

void SpeechModelHolder::settingsChanged(const TesselSettings &previous)
{
    const TesselSettings &now = m_settings.settings();
    if (previous.language != now.language) {
        m_model->setLanguage(now.language);
        if (now.language != QLatin1String("en")) {
            m_speech->setStandIn(nullptr);
            setStandInActive(false);
        }
    }
    if (previous.dictionaryWords != now.dictionaryWords
        || previous.vocabularyBiasing != now.vocabularyBiasing)
        m_model->setVocabularyPrompt(vocabularyPrompt());
    // A new variant, or a language that needs the other file of the variant (English-only or
    // multilingual): the recogniser is built again for that file.
    if (previous.whisperModel != now.whisperModel
        || SpeechModelChoice::fileInUse(previous) != SpeechModelChoice::fileInUse(now))
        reload();
}

void SpeechModelHolder::start()
{
    m_model->setLanguage(m_settings.settings().language);
    load();
}

void SpeechModelHolder::load()
{
    // These copies keep the pair alive during the load, and keptSpeech also identifies the load:
    // after a reload m_speech points to another wrapper.
    const std::shared_ptr<SpeechModel> kept = m_model;
    const std::shared_ptr<StandInTranscriber> keptSpeech = m_speech;
    startStandInIfNeeded();
    // Set before the load begins because both callbacks below act only in the downloading state.
    // On a retry this also replaces the failed state.
    setState(ModelState::downloading(0));

    QPointer<SpeechModelHolder> self(this);
    // Reports may come from any thread and after the load has ended: each one is moved to the
    // main thread and applied only while the state still fits.
    SpeechModel::Progress progress = [self, keptSpeech](double fraction) {
        onMainThread(self, [self, keptSpeech, fraction] {
            if (self->m_speech == keptSpeech
                && self->m_state.kind() == ModelState::Kind::downloading)
                self->setState(ModelState::downloading(fraction));
        });
    };
    SpeechModel::Preparing preparing = [self, keptSpeech] {
        onMainThread(self, [self, keptSpeech] {
            // A late report must not take a finished load back to preparing.
            if (self->m_speech == keptSpeech
                && self->m_state.kind() == ModelState::Kind::downloading)
                self->setState(ModelState::preparing());
        });
    };
    Async::detach(awaitLoad(self, kept, keptSpeech, progress, preparing, m_loadCancel.token()));
}

QCoro::Task<> SpeechModelHolder::awaitLoad(QPointer<SpeechModelHolder> self,
                                           std::shared_ptr<SpeechModel> kept,
                                           std::shared_ptr<StandInTranscriber> keptSpeech,
                                           SpeechModel::Progress progress,
                                           SpeechModel::Preparing preparing, CancelToken cancel)
{
    std::exception_ptr failure;
    try {
        co_await kept->load(progress, preparing, cancel);
    } catch (...) {
        // Held back until the stale check, so an error caused by a reload's cancellation ends
        // silently instead of showing as a failure of the new model.
        failure = std::current_exception();
    }
    // A reload meanwhile made this load's answer stale.
    if (!self || self->m_speech != keptSpeech)
        co_return;
    if (failure) {
        self->setState(ModelState::failed(errorDescription(failure)));
        co_return;
    }
    self->setState(ModelState::ready());
    keptSpeech->setStandIn(nullptr);
    self->setStandInActive(false);
}

void SpeechModelHolder::startStandInIfNeeded()
{
    const TesselSettings &settings = m_settings.settings();
    if (m_models->isDownloaded(SpeechModelChoice::fileInUse(settings)))
        return;
    if (settings.language != QLatin1String("en"))
        return;
    Async::detach(prepareStandIn(QPointer<SpeechModelHolder>(this), m_speech, m_models));
}

QCoro::Task<> SpeechModelHolder::prepareStandIn(QPointer<SpeechModelHolder> self,
                                                std::shared_ptr<StandInTranscriber> kept,
                                                std::shared_ptr<SpeechModels> models)
{
    std::shared_ptr<Transcriber> system;
    try {
        system = co_await models->prepareStandIn();
    } catch (...) {
        // Dictation waits for the model.
        Logging::warnGivenUp(lcAppModel(), "The system recogniser cannot stand in");
        co_return;
    }
    // Everything may have changed during the wait: the holder gone, the wrapper replaced, the
    // language switched, or the model ready first. In each case the prepared recogniser is simply
    // let go.
    if (!self || !system || self->m_speech != kept
        || self->m_settings.settings().language != QLatin1String("en")
        || self->m_state == ModelState::ready())
        co_return;
    // Installed before the flag is raised, so listeners told that dictation can start find a
    // recogniser in the wrapper.
    kept->setStandIn(system);
    self->setStandInActive(true);
}

void SpeechModelHolder::reload()
{
    // The older load's answer is dropped anyway; its download need not go on.
    m_loadCancel.cancel();
    // A cancelled source stays cancelled, so the next load needs a fresh one or it would be
    // stopped by the old request.
    m_loadCancel = CancelSource();

    // Replacing m_speech is what makes the older coroutines stale, and it must precede the signal
    // so that receivers read the new wrapper from speech().
    build();
    emit replaced();
    setStandInActive(false);
    // The new model was made from a file name and a prompt only, so it has to be told the language
    // before it loads.
    m_model->setLanguage(m_settings.settings().language);
    setState(ModelState::notLoaded());
    load();
}

void SpeechModelHolder::setState(ModelState state)
{
    if (m_state == state)
        return;
    m_state = std::move(state);
    // The state a press is checked against: measurements wait for this line.
    if (m_state == ModelState::ready())
        qCDebug(lcAppModel, "presses are taken: the speech model is ready");
    emit stateChanged();
}

void SpeechModelHolder::setStandInActive(bool active)
{
    if (m_standInActive == active)
        return;
    m_standInActive = active;
    emit standInActiveChanged();
}
