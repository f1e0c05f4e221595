/*
 * Supplies the version and default server address fixed at build time.
 */
#include "Tessel.h"

namespace Tessel {

QString version()
{
    return QStringLiteral(PARLO_VERSION);
}

const QUrl &defaultServerURL()
{
    static const QUrl url(QStringLiteral(PARLO_SERVER_URL));
    return url;
}

} // namespace Tessel
