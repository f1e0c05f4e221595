#pragma once

// Which Whisper model file the settings need, and whether dictation waits for it: the chosen
// variant's English-only file serves English, its multilingual file of the same size every other
// language (with the language's token, or detection for "auto").

#include "Model/ModelState.h"
#include "TesselSettings.h"

namespace SpeechModelChoice {

// The model name of the file in use for the settings' variant and language.
QString fileInUse(const TesselSettings &settings);

// The language is not English and the model is not ready: the stand-in recogniser knows only
// English, so it does not fill in and dictation waits for the model.
bool waitsForModel(const TesselSettings &settings, const ModelState &state);

} // namespace SpeechModelChoice
