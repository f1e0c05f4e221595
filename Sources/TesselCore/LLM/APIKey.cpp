#include "APIKey.h"

#include "Shared/SafeFile.h"
#include "Support/Json.h"
#include "Support/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

namespace APIKey {

namespace {

// Far beyond any real ".env" file; a larger one is passed over rather than read whole.
constexpr qint64 maximumFileSize = 1 << 20;

// The file's text when it may supply a secret: a regular UTF-8 file of the current user that
// nobody else can write (a link is followed: dotfiles are often links). Anything else reads as
// absent, without a word: most folders on the way up hold no ".env" at all.
std::optional<QString> readTrustedFile(const QString &path)
{
    const SafeFile::Read file
        = SafeFile::read(path, QStringLiteral("The .env file"),
                         {maximumFileSize, true, SafeFile::Holder::userWritesAlone});
    if (!file.ok())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(file.data);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

QString trimmedHorizontal(const QString &text)
{
    return Text::trimmed(text, Text::TrimSet::horizontalWhitespace);
}

} // namespace

std::optional<QString> resolve(const QHash<QString, QString> &environment,
                               const QString &searchFrom)
{
    if (const auto it = environment.find(variableName); it != environment.end()) {
        const QString key = Text::trimmed(*it);
        if (!key.isEmpty())
            return key;
    }
    QString folder = QDir::cleanPath(QDir(searchFrom).absolutePath());
    while (true) {
        if (const std::optional<QString> text
            = readTrustedFile(QDir(folder).filePath(QStringLiteral(".env")))) {
            const QHash<QString, QString> values = parseDotEnv(*text);
            if (const auto it = values.find(variableName); it != values.end() && !it->isEmpty())
                return *it;
        }
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return std::nullopt;
        folder = parent;
    }
}

QHash<QString, QString> parseDotEnv(const QString &text)
{
    static const QString exportPrefix = QStringLiteral("export ");
    QHash<QString, QString> values;
    for (const QString &rawLine : JsonCoding::splitLines(text)) {
        QString line = trimmedHorizontal(rawLine);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(exportPrefix))
            line = trimmedHorizontal(line.mid(exportPrefix.size()));
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = trimmedHorizontal(line.left(equals));
        QString value = trimmedHorizontal(line.mid(equals + 1));
        if (value.size() >= 2) {
            const QChar first = value.front();
            if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
                value = value.mid(1, value.size() - 2);
        }
        values.insert(key, value);
    }
    return values;
}

} // namespace APIKey
