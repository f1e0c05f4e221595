/*
 * Reads a whole input file as strict UTF-8 text and gives each way of failing its own kind of
 * error. The checks run from cheap to costly: existence, file type, opening, size, content.
 */
#include "EvalFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

QString EvalFileError::description() const
{
    switch (m_kind) {
    case Kind::notFound:
        return QStringLiteral("The file “%1” doesn’t exist.").arg(m_path);
    case Kind::unreadable:
        return QStringLiteral("The file “%1” couldn’t be read.").arg(m_path);
    case Kind::tooLarge:
        return QStringLiteral("The file “%1” is too large to read.").arg(m_path);
    case Kind::notUTF8:
        return QStringLiteral("The file “%1” isn’t valid UTF-8 text.").arg(m_path);
    case Kind::notRegular:
        return QStringLiteral("“%1” isn’t a regular file (a folder, a FIFO or a device).")
            .arg(m_path);
    }
    return {};
}

namespace EvalFile {

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        throw EvalFileError(EvalFileError::Kind::notFound, path);
    // Opening a FIFO waits for a writer, and a device never ends.
    if (!QFileInfo(path).isFile())
        throw EvalFileError(EvalFileError::Kind::notRegular, path);
    if (!file.open(QIODevice::ReadOnly))
        throw EvalFileError(EvalFileError::Kind::unreadable, path);
    if (file.size() > maxBytes)
        throw EvalFileError(EvalFileError::Kind::tooLarge, path);
    // Asks for one byte above the cap, 67108865 in all, so a file that yields more than its
    // reported size is still caught without reading it to the end.
    const QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        throw EvalFileError(EvalFileError::Kind::tooLarge, path);
    if (file.error() != QFileDevice::NoError)
        throw EvalFileError(EvalFileError::Kind::unreadable, path);
    // Stateless makes a character cut off at the end of the file an error instead of a state kept
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // Only meaningful after the decoded text has been stored, since that runs the conversion.
    if (decoder.hasError())
        throw EvalFileError(EvalFileError::Kind::notUTF8, path);
    return text;
}

} // namespace EvalFile
