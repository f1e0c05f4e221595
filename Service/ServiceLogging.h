#pragma once

// The service's logging category, switched like the application's:
// QT_LOGGING_RULES="parlo.service.debug=true". Request lines show method, path, status and time
// only: never a header, a body, a token, a code or an address.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcService) // parlo.service
Q_DECLARE_LOGGING_CATEGORY(lcServiceHttp) // parlo.service.http  the HTTP layer (HttpServer)

namespace ServiceLogging {

// Text from a request (a path, a header value) as it may stand in a log line: every byte
// outside printable ASCII, and the backslash, written as \xNN, so that a request can neither
// start a line of its own nor send the terminal a control sequence.
QByteArray escaped(const QByteArray &text);
QByteArray escaped(const QString &text);

} // namespace ServiceLogging
