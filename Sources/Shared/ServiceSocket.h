#pragma once

// Where the built-in service of one user listens, as the service and the application both work
// it out from the same data folder and environment, and whether a socket found there may be
// trusted by the application.

#include <QString>

namespace ServiceSocket {

// The socket of the service on `dataFolder`: in $XDG_RUNTIME_DIR/parlo, named after the folder,
// else service.sock in the data folder itself. A service run by hand on the same folder is found
// there too.
QString path(const QString &dataFolder);
// Why a service socket at `path` is not to be trusted (not a socket, or its folder open to others
// or someone else's); empty when it is this user's alone.
QString problem(const QString &path);

} // namespace ServiceSocket
