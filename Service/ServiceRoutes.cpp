/*
 * Keeps the endpoint table and answers two questions from it: which route a path and method name,
 * and how many body bytes a request may carry. find() returns a pointer into the constant table,
 * good for the program's whole life, or null; bodyCap() takes either.
 */
#include "ServiceRoutes.h"

#include "Shared/ServicePaths.h"

#include <algorithm>

using ServiceRoutes::Body;
using ServiceRoutes::Route;

namespace {

// One row per path and method, so a path with two methods has two rows. Keep each pair unique:
// find() would return the last of any duplicates.
constexpr Route routeTable[] = {
    {ServicePaths::health, "GET", false, Body::none},
    {ServicePaths::authProviders, "GET", false, Body::none},
    {ServicePaths::authAppleStart, "GET", false, Body::none},
    {ServicePaths::authGoogleStart, "GET", false, Body::none},
    {ServicePaths::authFinish, "POST", false, Body::other},
    {ServicePaths::authEmailStart, "POST", false, Body::other},
    {ServicePaths::authEmailFinish, "POST", false, Body::other},
    {ServicePaths::me, "GET", true, Body::none},
    {ServicePaths::me, "DELETE", true, Body::none},
    {ServicePaths::currentSession, "DELETE", true, Body::none},
    {ServicePaths::emailPreferences, "POST", true, Body::other},
    {ServicePaths::privacy, "POST", true, Body::other},
    {ServicePaths::active, "POST", true, Body::other},
    {ServicePaths::sync, "GET", true, Body::none},
    {ServicePaths::sync, "PUT", true, Body::sync},
    {ServicePaths::samples, "POST", true, Body::samples},
    {ServicePaths::complete, "POST", true, Body::completion},
};

qint64 capOf(Body body, const ServiceLimits &limits)
{
    // With no default label, a compiler's switch warning can point out a Body value added without
    // a cap.
    switch (body) {
    case Body::none:
        return 0;
    case Body::other:
        return limits.otherBodyBytes;
    case Body::sync:
        return limits.syncBodyBytes;
    case Body::completion:
        return limits.completionBodyBytes;
    case Body::samples:
        return limits.samplesBodyBytes;
    }
    return 0;
}

} // namespace

const Route *ServiceRoutes::find(const QString &path, const QByteArray &method, bool &pathKnown)
{
    const Route *found = nullptr;
    pathKnown = false;
    // The scan goes on past a path whose method differs. PUT on sync passes the GET row and
    // matches the next; DELETE on sync matches neither, leaving null with pathKnown true.
    for (const Route &route : routeTable) {
        if (path == QLatin1String(route.path)) {
            pathKnown = true;
            if (method == route.method)
                found = &route;
        }
    }
    return found;
}

qint64 ServiceRoutes::bodyCap(const Route *route, const ServiceLimits &limits)
{
    // A null route and a Body::none route both count as 0 here and so get the floor; a configured
    // cap below the floor is raised to it.
    return std::max(route ? capOf(route->body, limits) : 0, ServiceLimits::minimumBodyBytes);
}
