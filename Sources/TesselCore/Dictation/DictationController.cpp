#include "Dictation/DictationController.h"

#include "Formatting/Formatter.h"
#include "Speech/IncrementalTranscription.h"
#include "Speech/Transcriber.h"
#include "Store/CorrectionStore.h"
#include "Store/HistoryStore.h"
#include "Tessel.h"
#include "Validation/KaTeXEngine.h"

#include <QPointer>

DictationController::DictationController(TesselSettings settings, Collaborators collaborators,
                                         std::shared_ptr<Clock> clock, Limits limits,
                                         QObject *parent)
    : QObject(parent), m_meter(new MicrophoneLevel(this)), m_settings(std::move(settings)),
      m_formatter(std::move(collaborators.formatter)),
      m_transcriber(std::move(collaborators.transcriber)),
      m_recorder(std::move(collaborators.recorder)), m_inserter(std::move(collaborators.inserter)),
      m_frontmostApp(std::move(collaborators.frontmostApp)),
      m_history(std::move(collaborators.history)),
      m_corrections(std::move(collaborators.corrections)),
      m_host(collaborators.host ? std::move(collaborators.host)
                                : std::make_shared<DictationHost>()),
      m_speaker(std::move(collaborators.speaker)), m_muter(std::move(collaborators.muter)),
      m_samples(std::move(collaborators.samples)),
      m_editWatcher(std::move(collaborators.editWatcher)), m_planner(KaTeXEngine::shared()),
      m_pressedAt(clock->now()), m_releasedAt(m_pressedAt), m_recordingID(QUuid::createUuid()),
      m_clock(std::move(clock)), m_limits(std::move(limits))
{
    m_recorder->onLevel = [self = QPointer(this)](float level) {
        if (self)
            self->m_meter->setValue(level);
    };
    m_recorder->onFailure = [self = QPointer(this)](const QString &reason) {
        if (self)
            self->microphoneFailed(reason);
    };
}

DictationController::~DictationController()
{
    // The recorder may outlive us; its level callback must not reach a meter that is gone.
    m_recorder->onLevel = nullptr;
    m_recorder->onFailure = nullptr;
    if (m_speculation)
        m_speculation->cancel();
    if (m_incremental)
        m_incremental->cancel();
}

const QString &DictationController::microphoneDeniedNote()
{
    static const QString note = Tessel::name
        + QStringLiteral(" isn't allowed to use the microphone. Turn it on in the desktop's "
                         "settings, Privacy, Microphone.");
    return note;
}

const QString &DictationController::passwordFieldNote()
{
    static const QString note = Tessel::name
        + QStringLiteral(" doesn't listen in password fields. Click another field to dictate.");
    return note;
}

void DictationController::setState(DictationState state)
{
    const bool wasRecording = m_state.isRecording();
    m_state = std::move(state);
    if (m_state.kind() != DictationState::Kind::formatting)
        m_formatting.reset();
    emit stateChanged(m_state);

    // The change rule. Resuming a queued press never runs inside the assignment: it is posted
    // to a later turn of the main thread, and dropped with the controller.
    if (m_queued && m_state.isFree())
        QMetaObject::invokeMethod(
            this, [this] { resumeQueued(); }, Qt::QueuedConnection);
    // While a press is queued its background recording runs on, so the speakers stay muted.
    if (wasRecording && !m_state.isRecording() && !m_queued && m_muter)
        m_muter->restore();
}

void DictationController::setLastRecord(std::optional<DictationRecord> record)
{
    m_lastRecord = std::move(record);
    emit lastRecordChanged(m_lastRecord);
}

void DictationController::setHandsFree(bool on)
{
    m_isHandsFree = on;
    emit isHandsFreeChanged(on);
}

void DictationController::setToPlace(std::optional<Placement> placement)
{
    m_toPlace = std::move(placement);
    emit toPlaceChanged(m_toPlace);
}

QCoro::Task<> DictationController::waitForWork()
{
    // Job::finished takes the task running now; one started later is not awaited.
    return m_work.finished();
}
