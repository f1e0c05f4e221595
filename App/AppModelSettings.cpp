/*
 * Passes settings changes on to the dictation controller, the microphone choice and the history,
 * each through the holder's followUp signal.
 */
#include "AppModel.h"

#include "Dictation/DictationController.h"
#include "Model/AppServices.h"
#include "Store/HistoryStore.h"

void AppModel::followSettings()
{
    connect(m_settings, &SettingsHolder::followUp, m_controller,
            [this] { m_controller->setSettings(settings()); });
    // Also set once here, because the signal reports only later changes.
    if (m_services->preferMicrophone) {
        m_services->preferMicrophone(settings().microphoneUID);
        connect(m_settings, &SettingsHolder::followUp, this,
                [this] { m_services->preferMicrophone(settings().microphoneUID); });
    }
    // A shorter retention applies at once.
    connect(m_settings, &SettingsHolder::followUp, this, [this](const TesselSettings &previous) {
        if (previous.historyRetention == settings().historyRetention)
            return;
        // Set first, so that the clean-up below works with the new retention.
        m_history->setRetention(settings().historyRetention);
        m_history->applyRetention(clock()->date());
    });
}
