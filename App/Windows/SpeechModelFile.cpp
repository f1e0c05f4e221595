/*
 * Keeps a one-line label in step with the speech model's state and the settings: a signal from
 * either leads to refresh(), which reads both again and rewrites the text. line() picks the
 * sentence and text() describes the file. Both are static and work from their arguments alone, so
 * the wording does not depend on a live label.
 */
#include "Windows/SpeechModelFile.h"

#include "Model/SettingsHolder.h"
#include "Model/SpeechModelChoice.h"
#include "Model/SpeechModelHolder.h"
#include "Windows/SettingsGeneral.h"

SpeechModelFile::SpeechModelFile(SpeechModelHolder &speech, SettingsHolder &settings,
                                 QWidget *parent)
    : ColoredLabel(AppColors::secondaryText(), {}, parent), m_speech(speech), m_settings(settings)
{
    setObjectName(QStringLiteral("speechModelFile"));
    setWordWrap(true);
    for (auto signal : {&SpeechModelHolder::stateChanged, &SpeechModelHolder::standInActiveChanged})
        connect(&m_speech, signal, this, &SpeechModelFile::refresh);
    connect(&m_settings, &SettingsHolder::changed, this, &SpeechModelFile::refresh);
    refresh();
}

QString SpeechModelFile::text(const QString &model, const QString &language)
{
    QString kind;
    if (language == QLatin1String("en")) {
        kind = tr("English only");
    } else if (language == QLatin1String("auto")) {
        kind = tr("multilingual, language detected");
    } else {
        QString name = language;
        // A code that is not in the list is shown as it stands, because name starts out as the
        // code itself.
        for (const auto &[label, code] : GeneralSettings::languages())
            if (code == language)
                name = label;
        kind = tr("multilingual, %1").arg(name);
    }
    return tr("In use: ggml-%1.bin (%2)").arg(model, kind);
}

QString SpeechModelFile::line(const QString &model, const QString &language, bool ready,
                              bool standIn)
{
    if (ready)
        return text(model, language);
    QString file = text(model, language);
    // Drops everything up to the first colon and the space after it: "In use: ggml-x.bin (English
    // only)" becomes "ggml-x.bin (English only)". A translation of the text above has to keep a
    // colon and one space before the file name.
    file.remove(0, file.indexOf(QLatin1Char(':')) + 2);
    if (standIn)
        return tr("In use: the built-in speech recognition, until %1 is ready").arg(file);
    return tr("Not in use yet: %1").arg(file);
}

void SpeechModelFile::refresh()
{
    const bool ready = m_speech.state().kind() == ModelState::Kind::ready;
    // The built-in recognition knows only English: for another language nothing stands in.
    const QString &language = m_settings.settings().language;
    setText(line(SpeechModelChoice::fileInUse(m_settings.settings()), language, ready,
                 m_speech.standInActive() && language == QLatin1String("en")));
}
