/*
 * Notes each requested address, then swaps scheme, host and port if the host has a route; other
 * requests go out unchanged.
 */
#include "LoopbackNetworkAccessManager.h"

// Lowercase here and in the lookup, so case does not matter. A second route for a host replaces
// the first.
void LoopbackNetworkAccessManager::route(const QString &host, const QUrl &target)
{
    m_routes.insert(host.toLower(), target);
}

QNetworkReply *LoopbackNetworkAccessManager::createRequest(Operation op,
                                                           const QNetworkRequest &request,
                                                           QIODevice *outgoingData)
{
    m_requested.push_back(request.url());
    const auto route = m_routes.constFind(request.url().host().toLower());
    if (route == m_routes.constEnd())
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    QUrl url = request.url();
    url.setScheme(route->scheme());
    url.setHost(route->host());
    url.setPort(route->port());
    // Copied to keep the headers and attributes.
    QNetworkRequest rewritten(request);
    rewritten.setUrl(url);
    return QNetworkAccessManager::createRequest(op, rewritten, outgoingData);
}
