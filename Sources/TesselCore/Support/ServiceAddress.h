#pragma once

// Which service addresses may be trusted with the account's session token.

#include <QUrl>

namespace ServiceAddress {

// An http or https address whose host is "localhost" or a loopback address.
bool isLoopback(const QUrl &url);
// https anywhere, or plain http to this computer only.
bool mayCarryToken(const QUrl &url);

} // namespace ServiceAddress
