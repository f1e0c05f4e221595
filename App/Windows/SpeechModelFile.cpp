#include "Windows/SpeechModelFile.h"

#include "AppModel.h"
#include "Model/SpeechModelChoice.h"
#include "Windows/SettingsGeneral.h"

SpeechModelFile::SpeechModelFile(AppModel &model, QWidget *parent)
    : ColoredLabel(AppColors::secondaryText(), {}, parent), m_model(model)
{
    setObjectName(QStringLiteral("speechModelFile"));
    setWordWrap(true);
    connect(&m_model, &AppModel::settingsChanged, this, &SpeechModelFile::refresh);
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
        for (const auto &[label, code] : GeneralSettings::languages())
            if (code == language)
                name = label;
        kind = tr("multilingual, %1").arg(name);
    }
    return tr("In use: ggml-%1.bin (%2)").arg(model, kind);
}

void SpeechModelFile::refresh()
{
    setText(text(SpeechModelChoice::fileInUse(m_model.settings()), m_model.settings().language));
}
