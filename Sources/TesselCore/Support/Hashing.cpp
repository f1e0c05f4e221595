/*
 * Digests are taken over UTF-8 bytes, so equal texts give equal digests.
 */
#include "Hashing.h"

#include <QCryptographicHash>

namespace Hashing {

QString sha256(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace Hashing
