#pragma once

// The callbacks libmicrohttpd calls (HttpCallbacks.cpp), for HttpServer.cpp to hand to a daemon.
// Not for use outside the HTTP layer.

#include <cstdarg>
#include <microhttpd.h>

namespace HttpParts {

void logMessage(void *, const char *format, va_list arguments);
// `cls` is the HttpServer::Shared of the daemon.
void onConnection(void *cls, MHD_Connection *connection, void **socketContext,
                  MHD_ConnectionNotificationCode code);
void onCompleted(void *cls, MHD_Connection *connection, void **requestContext,
                 MHD_RequestTerminationCode);
MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *url, const char *method,
                     const char *version, const char *upload, size_t *uploadSize,
                     void **requestContext);

} // namespace HttpParts
