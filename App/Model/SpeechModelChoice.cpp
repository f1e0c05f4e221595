/*
 * Turns the settings into a model file name through WhisperTranscriber, and decides from language
 * and model state whether dictation must wait.
 */
#include "Model/SpeechModelChoice.h"

#include "Speech/WhisperTranscriber.h"

namespace SpeechModelChoice {

QString fileInUse(const TesselSettings &settings)
{
    return WhisperTranscriber::modelForLanguage(settings.whisperModel, settings.language);
}

bool waitsForModel(const TesselSettings &settings, const ModelState &state)
{
    return settings.language != QLatin1String("en") && state != ModelState::ready();
}

} // namespace SpeechModelChoice
