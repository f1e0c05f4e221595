/*
 * Builds the paths of the model's parts under a folder and tests them on disk, so that an absent
 * model can be reported before a decoder is loaded. The tests cover existence, readability and
 * kind, not contents.
 */
#include "Speech/SphinxModel.h"

#include <QDir>
#include <QFileInfo>

namespace SphinxModel {

QString defaultFolder()
{
    return QStringLiteral("/usr/share/pocketsphinx/model/en-us");
}

Files files(const QString &folder)
{
    const QDir dir(folder);
    return {dir.filePath(QStringLiteral("en-us")), dir.filePath(QStringLiteral("en-us.lm.bin")),
            dir.filePath(QStringLiteral("cmudict-en-us.dict"))};
}

QStringList missingParts(const QString &folder)
{
    const Files model = files(folder);
    QStringList missing;
    const auto need = [&missing](const QString &path, bool isFolder) {
        const QFileInfo info(path);
        // A plain file where a folder is expected, or the reverse, counts as missing too.
        if (!info.exists() || !info.isReadable() || info.isDir() != isFolder)
            missing << path;
    };
    // The folder goes ahead of its files, so when all of it is absent the first entry names the
    // folder.
    need(model.acousticModel, true);
    // The acoustic model's own files, as the decoder opens them.
    for (const char *name : {"mdef", "means", "variances", "transition_matrices", "sendump",
                             "feat.params", "noisedict"})
        need(QDir(model.acousticModel).filePath(QString::fromLatin1(name)), false);
    need(model.languageModel, false);
    need(model.dictionary, false);
    return missing;
}

} // namespace SphinxModel
