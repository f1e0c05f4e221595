#pragma once

#include "Style/ColoredLabel.h"

class AppModel;

// One line naming the Whisper model file in use: the English-only file of the chosen variant
// for English, its multilingual file for any other language. Follows the settings, so a change
// of language shows the other file at once while the status row shows its download.
class SpeechModelFile : public ColoredLabel
{
    Q_OBJECT

public:
    explicit SpeechModelFile(AppModel &model, QWidget *parent = nullptr);

    // "In use: ggml-<model>.bin (…)" for a model name and a language code.
    static QString text(const QString &model, const QString &language);

private:
    void refresh();

    AppModel &m_model;
};
