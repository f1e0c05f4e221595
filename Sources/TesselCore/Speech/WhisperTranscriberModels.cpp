/*
 * Maps languages to model names and model names to files on disk. modelForLanguage chooses the
 * name for a language, knownModels gathers the names that choice can give, and modelFile refuses
 * other names, so isDownloaded answers false for those without looking at the disk.
 */
#include "WhisperTranscriber.h"

#include "Support/Files.h"

#include "WhisperTokenizer.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

// The model variants, their files on disk and the languages they know.

const QStringList &WhisperTranscriber::variants()
{
    static const QStringList names {defaultModel, fallbackModel, testModel};
    return names;
}

QString WhisperTranscriber::modelDirectory()
{
    return QDir(Files::applicationSupportFolder()).filePath(QStringLiteral("Parlo/Models"));
}

const QStringList &WhisperTranscriber::knownModels()
{
    static const QStringList names = [] {
        QStringList all = variants();
        // "de" stands for any language but English here, since the name depends only on that
        // distinction.
        for (const QString &variant : variants())
            all.append(modelForLanguage(variant, QStringLiteral("de")));
        return all;
    }();
    return names;
}

// Cuts the suffix off for every language but English, "auto" included: a variant "x.en" gives "x"
// for "de" and stays "x.en" for "en".
QString WhisperTranscriber::modelForLanguage(const QString &variant, const QString &language)
{
    static const QString english = QStringLiteral(".en");
    if (language == QLatin1String("en") || !variants().contains(variant)
        || !variant.endsWith(english))
        return variant;
    return variant.chopped(english.size());
}

bool WhisperTranscriber::knowsLanguage(const QString &code)
{
    if (code == QLatin1String("auto"))
        return true;
    const std::vector<std::string> &codes = Whisper::WhisperTokenizer::languageCodes();
    return std::find(codes.begin(), codes.end(), code.toStdString()) != codes.end();
}

std::optional<QString> WhisperTranscriber::modelFile(const QString &variant, const QString &base)
{
    if (!knownModels().contains(variant))
        return std::nullopt;
    return QDir(base).filePath(
        QStringLiteral("models/ggerganov/whisper.cpp/ggml-%1.bin").arg(variant));
}

bool WhisperTranscriber::isDownloaded(const QString &variant)
{
    return isDownloaded(variant, modelDirectory());
}

bool WhisperTranscriber::isDownloaded(const QString &variant, const QString &base)
{
    const std::optional<QString> file = modelFile(variant, base);
    if (!file)
        return false;
    const QFileInfo info(*file);
    // A file of minimumModelBytes or less, such as one cut short, counts as not downloaded.
    return info.isFile() && info.size() > minimumModelBytes;
}
