#pragma once

// Where the PocketSphinx English model lives and whether it is all there. The model comes from
// the Debian package `pocketsphinx-en-us`; Parlo cannot install it itself.

#include <QString>
#include <QStringList>

namespace SphinxModel {

// The Debian package that holds the model.
inline constexpr char packageName[] = "pocketsphinx-en-us";

// "/usr/share/pocketsphinx/model/en-us".
QString defaultFolder();

// The model's parts inside `folder`.
struct Files
{
    QString acousticModel; // a folder
    QString languageModel;
    QString dictionary;
};
Files files(const QString &folder);

// The files and folders of the model that are missing or unreadable under `folder`; empty when
// the model is complete.
QStringList missingParts(const QString &folder);

} // namespace SphinxModel
