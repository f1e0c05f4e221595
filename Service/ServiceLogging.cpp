/*
 * Defines the two logging categories, both quiet below info level by default, and the byte-wise
 * escaping that the QString overload reaches through UTF-8.
 */
#include "ServiceLogging.h"

Q_LOGGING_CATEGORY(lcService, "parlo.service", QtInfoMsg)
Q_LOGGING_CATEGORY(lcServiceHttp, "parlo.service.http", QtInfoMsg)

namespace ServiceLogging {

QByteArray escaped(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Escaping the backslash too keeps a typed \x0a (written \x5cx0a) distinct from a real
        // newline (written \x0a).
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += QByteArray::number(byte, 16).rightJustified(2, '0');
        }
    }
    return out;
}

QByteArray escaped(const QString &text)
{
    return escaped(text.toUtf8());
}

} // namespace ServiceLogging
