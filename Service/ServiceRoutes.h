#pragma once

// The service's endpoints: each path and method, whether it needs a session, and what its body
// may hold, with the cap of each from the configuration's limits.

#include "ServiceLimits.h"

#include <QByteArray>
#include <QString>

namespace ServiceRoutes {

enum class Body { none, other, sync, completion, samples };

struct Route
{
    const char *path;
    const char *method;
    bool account; // needs a session token
    Body body;
};

// The route of a path and method; `pathKnown` tells a wrong method from an unknown path.
const Route *find(const QString &path, const QByteArray &method, bool &pathKnown);
// What a request to `route` (none: an unknown one) may carry; never under the floor every
// request gets.
qint64 bodyCap(const Route *route, const ServiceLimits &limits);

} // namespace ServiceRoutes
