/*
 * Builds the sign-in message and passes it to libcurl for one blocking SMTP exchange. sendCode
 * checks the addresses, lets message() render the text into an Upload, and sets up a transfer in
 * which libcurl pulls the bytes through readChunk and polls abandoned. The transfer's result code
 * then becomes an error text, or an empty string on success. The buffers and the recipient list
 * given to libcurl must outlive curl_easy_perform, so sendCode holds them until it returns or
 * frees them after that call.
 */
#include "ServiceMailer.h"

#include "ServiceSecrets.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <mutex>

namespace {

// The rendered message and how much of it libcurl has taken; offset runs from 0 to data.size() and
// only grows.
struct Upload
{
    QByteArray data;
    qsizetype offset = 0;
};

// Copies whichever is smaller, the room offered or the bytes left. With 500 bytes and room for
// 200, the calls answer 200, 200, 100 and then 0, which libcurl takes as the end of the message.
size_t readChunk(char *buffer, size_t size, size_t count, void *user)
{
    auto *upload = static_cast<Upload *>(user);
    const qsizetype room = qsizetype(size * count);
    const qsizetype left = upload->data.size() - upload->offset;
    const qsizetype n = std::min(room, left);
    std::memcpy(buffer, upload->data.constData() + upload->offset, size_t(n));
    upload->offset += n;
    return size_t(n);
}

// The address part of "Name <address>", or the whole text.
QString bareAddress(const QString &from)
{
    // At least one character is needed between the brackets, so "<>" does not match and the whole
    // text is used.
    static const QRegularExpression angle(QStringLiteral("<([^>]+)>"));
    const auto match = angle.match(from);
    return match.hasMatch() ? match.captured(1).trimmed() : from.trimmed();
}

// libcurl's progress callback: a non-zero answer ends the transfer.
int abandoned(void *flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // The flag arrives as the plain pointer set with CURLOPT_XFERINFODATA; it is only read here,
    // so the const cast away in sendCode is still honoured.
    return static_cast<const std::atomic<bool> *>(flag)->load() ? 1 : 0;
}

// No line breaks may reach a header.
bool headerSafe(const QString &text)
{
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'));
}

} // namespace

namespace ServiceMailer {

QByteArray message(const ServiceConfig &config, const QString &to, const QString &code,
                   const QString &messageId)
{
    // The C locale keeps day and month names English, as mail dates require, whatever the system's
    // language. The time is taken in UTC to agree with the fixed +0000.
    const QString date = QLocale::c().toString(QDateTime::currentDateTimeUtc(),
                                               QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
        + QStringLiteral(" +0000");
    // Everything after the first @; without one this is empty and the Message-ID falls back to
    // "parlo".
    const QString domain = bareAddress(config.smtpFrom).section(QLatin1Char('@'), 1);
    // The first empty entry is the blank line that ends the headers, so a new header must go above
    // it. The join puts CRLF between lines only; the last line gets its own below.
    QStringList lines = {
        QStringLiteral("Date: ") + date,
        QStringLiteral("From: ") + config.smtpFrom,
        QStringLiteral("To: ") + to,
        QStringLiteral("Message-ID: <%1@%2>").arg(messageId, domain.isEmpty() ? "parlo" : domain),
        QStringLiteral("Subject: Your Parlo sign-in code"),
        QStringLiteral("MIME-Version: 1.0"),
        QStringLiteral("Content-Type: text/plain; charset=utf-8"),
        QStringLiteral("Content-Transfer-Encoding: 8bit"),
        QString(),
        QStringLiteral("Your code to sign in to Parlo is %1.").arg(code),
        QString(),
        QStringLiteral("It is good for 10 minutes. If you did not ask for it, ignore this "
                       "message."),
    };
    return lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

QString sendCode(const ServiceConfig &config, const QString &to, const QString &code,
                 const std::atomic<bool> *abandon)
{
    // libcurl's global setup must happen once per process before any handle is made; call_once
    // also makes sends that start together on several threads wait for it.
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // Both texts go into the message headers and the envelope. Checking before the handle exists
    // means this return has nothing to release.
    if (!headerSafe(to) || !headerSafe(config.smtpFrom))
        return QStringLiteral("an address holds a line break");

    // Read at start with the configuration.
    const QString password = QString::fromUtf8(config.files.smtpPassword).trimmed();

    CURL *curl = curl_easy_init();
    if (!curl)
        return QStringLiteral("libcurl could not start");
    // Twelve random bytes give a Message-ID of 24 hex digits, new for each message.
    Upload upload {
        message(config, to, code, QString::fromLatin1(ServiceSecrets::randomBytes(12).toHex())), 0};
    const QByteArray url = config.smtpURL.toUtf8();
    const QByteArray from = ('<' + bareAddress(config.smtpFrom) + '>').toUtf8();
    const QByteArray recipient = ('<' + to + '>').toUtf8();
    const QByteArray user = config.smtpUser.toUtf8();
    const QByteArray pass = password.toUtf8();
    // libcurl keeps a pointer to this list rather than a copy, so it is freed only after the
    // transfer.
    curl_slist *recipients = curl_slist_append(nullptr, recipient.constData());

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readChunk);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // Connecting includes the server's greeting (and the TLS handshake of smtps), so a server
    // that takes the connection and never greets is given up as soon as one that is not there.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(config.smtpGreetingMs));
    // This option takes whole seconds, so the milliseconds are rounded up: 1500 becomes 2 and 200
    // becomes 1. The lower bound keeps a setting of 0 from becoming 0 seconds, which libcurl does
    // not read as a limit of no time.
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     long(std::max(1, (config.smtpGreetingMs + 999) / 1000)));
    // Bounds the whole exchange, including connecting, however steadily the server answers.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(config.smtpTotalMs));
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A configured URL of another scheme fails in curl_easy_perform instead of being fetched.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    if (abandon) {
        // Called at least once a second, also while connecting and waiting for the server.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        // libcurl calls this only because NOPROGRESS was switched off just above; without that the
        // flag would go unread.
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abandoned);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool> *>(abandon));
    }
    // CURLUSESSL_ALL makes the exchange fail if the server will not switch to TLS, rather than
    // carry on unencrypted.
    if (config.smtpURL.startsWith(QLatin1String("smtp://")) && config.smtpStartTLS)
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    // Without a user name no login is set up, even when a password is configured.
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, pass.constData());
    }
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    // The two outcomes with texts of their own are picked out before the general failure below;
    // this one can only come from the abandon flag.
    if (result == CURLE_ABORTED_BY_CALLBACK)
        return QStringLiteral("SMTP: given up, the service is stopping");
    if (result == CURLE_OPERATION_TIMEDOUT)
        return QStringLiteral("SMTP: the mail server did not answer in time (%1 ms to connect and "
                              "greet, %2 ms in all)")
            .arg(config.smtpGreetingMs)
            .arg(config.smtpTotalMs);
    if (result != CURLE_OK)
        return QStringLiteral("SMTP: %1").arg(QString::fromUtf8(curl_easy_strerror(result)));
    return {};
}

} // namespace ServiceMailer
