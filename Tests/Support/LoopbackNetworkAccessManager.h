#pragma once

// A network access manager that sends the requests for chosen outside hosts to fake servers on
// 127.0.0.1, so that production clients run unchanged against them. It remembers every address
// it was asked for, before rewriting.

#include "Support/NetworkSession.h"

#include <QMap>
#include <QNetworkAccessManager>
#include <QUrl>
#include <memory>
#include <vector>

class LoopbackNetworkAccessManager : public QNetworkAccessManager
{
public:
    // A new one, whose connection thread ends with the application object.
    static std::shared_ptr<LoopbackNetworkAccessManager> make()
    {
        return NetworkSession::endWithApplication(std::make_shared<LoopbackNetworkAccessManager>());
    }

    // Requests for `host` (any scheme and port) go to `target`'s scheme, host and port; the path
    // and query stay.
    void route(const QString &host, const QUrl &target);

    const std::vector<QUrl> &requestedUrls() const { return m_requested; }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;

private:
    QMap<QString, QUrl> m_routes;
    std::vector<QUrl> m_requested;
};
