#include "ServiceRoutes.h"

#include <algorithm>

using ServiceRoutes::Body;
using ServiceRoutes::Route;

namespace {

constexpr Route routeTable[] = {
    {"/v1/health", "GET", false, Body::none},
    {"/v1/auth/providers", "GET", false, Body::none},
    {"/v1/auth/apple/start", "GET", false, Body::none},
    {"/v1/auth/google/start", "GET", false, Body::none},
    {"/v1/auth/finish", "POST", false, Body::other},
    {"/v1/auth/email/start", "POST", false, Body::other},
    {"/v1/auth/email/finish", "POST", false, Body::other},
    {"/v1/me", "GET", true, Body::none},
    {"/v1/me", "DELETE", true, Body::none},
    {"/v1/sessions/current", "DELETE", true, Body::none},
    {"/v1/email-preferences", "POST", true, Body::other},
    {"/v1/privacy", "POST", true, Body::other},
    {"/v1/active", "POST", true, Body::other},
    {"/v1/sync", "GET", true, Body::none},
    {"/v1/sync", "PUT", true, Body::sync},
    {"/v1/samples", "POST", true, Body::samples},
    {"/v1/complete", "POST", true, Body::completion},
};

qint64 capOf(Body body, const ServiceLimits &limits)
{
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
    return std::max(route ? capOf(route->body, limits) : 0, ServiceLimits::minimumBodyBytes);
}
