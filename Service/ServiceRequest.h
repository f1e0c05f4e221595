#pragma once

// One HTTP request as the service sees it, whatever carried it: method, path, headers
// (names in lower case), the body (never over the endpoint's cap) and the peer's address.

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

struct ServiceRequest
{
    using Fields = std::vector<std::pair<QByteArray, QByteArray>>;

    QByteArray method;
    QString path; // decoded, without the query
    Fields headers; // lower-case names, values as sent
    QByteArray body;
    // The Content-Length sent, or -1 (none, or chunked). A body over its endpoint's cap is not
    // kept: `body` is empty and this is at least its length.
    qint64 declaredLength = -1;
    QString peerAddress;

    // The first header of that name (in any case: names are kept in lower case), or empty.
    QByteArray header(const QByteArray &name) const
    {
        const QByteArray lower = name.toLower();
        for (const auto &[key, value] : headers)
            if (key == lower)
                return value;
        return {};
    }
};
