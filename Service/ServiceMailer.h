#pragma once

// Sends a sign-in code by e-mail over SMTP through libcurl: smtps:// (TLS from the start) or
// smtp:// with STARTTLS required (plain SMTP only when STARTTLS is switched off, for a sink on
// this computer). Blocking: the service runs it off its main thread.

#include "ServiceConfig.h"

#include <QString>
#include <atomic>

namespace ServiceMailer {

// The message of a code, with CRLF line ends and the headers SMTP needs.
QByteArray message(const ServiceConfig &config, const QString &to, const QString &code,
                   const QString &messageId);
// Sends the code to `to`; an error text (without the code) on failure, else empty. Once
// `abandon` is set the exchange with the mail server is given up within about a second.
QString sendCode(const ServiceConfig &config, const QString &to, const QString &code,
                 const std::atomic<bool> *abandon = nullptr);

} // namespace ServiceMailer
