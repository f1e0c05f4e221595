/*
 * Decides from the URL alone whether it may carry a token: https to any host, http only to this
 * machine.
 */
#include "Support/ServiceAddress.h"

#include <QHostAddress>

namespace ServiceAddress {

bool isLoopback(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool mayCarryToken(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme().toLower() == QLatin1String("https"))
        return true;
    return isLoopback(url);
}

} // namespace ServiceAddress
