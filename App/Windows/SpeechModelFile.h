#pragma once

#include "Style/ColoredLabel.h"

class SettingsHolder;
class SpeechModelHolder;

// One line naming the Whisper model file: the English-only file of the chosen variant for
// English, its multilingual file for any other language. It says "In use" only while that file
// is ready; until then it names what recognises speech meanwhile (the built-in recognition, or
// nothing). Follows the settings and the model's state, so a change of language shows the
// other file at once while the status row shows its download.
class SpeechModelFile : public ColoredLabel
{
    Q_OBJECT

public:
    SpeechModelFile(SpeechModelHolder &speech, SettingsHolder &settings, QWidget *parent = nullptr);

    // "In use: ggml-<model>.bin (…)" for a model name and a language code.
    static QString text(const QString &model, const QString &language);
    // The line for the file's state: `text` once it is ready, else what stands in meanwhile.
    static QString line(const QString &model, const QString &language, bool ready, bool standIn);

private:
    void refresh();

    SpeechModelHolder &m_speech;
    SettingsHolder &m_settings;
};
