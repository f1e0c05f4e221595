#pragma once

// The transport to the built-in service: a QNetworkReply whose request travels over the
// service's Unix socket through libcurl on a worker thread (Qt 6.4's network access manager
// reaches no Unix socket). It behaves as the manager's replies do for the answer's readers
// (BoundedReply, Async::wait): the head as metaDataChanged with the status attribute and
// headers, the body as readyRead, then finished; abort() ends it at once. The worker takes no
// more of a body than the read buffer size set on it, follows no redirect and uses no proxy.

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <memory>
#include <optional>

class ParloServerSocket : public QNetworkReply
{
public:
    // Starts `method` to `request`'s URL (its path and headers) over the socket at `socketPath`.
    static ParloServerSocket *start(const QString &socketPath, const QNetworkRequest &request,
                                    const QByteArray &method,
                                    const std::optional<QByteArray> &body);
    ~ParloServerSocket() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    void setReadBufferSize(qint64 size) override;

    struct Transfer;
    // What the worker posts to the reply's thread.
    void headArrived();
    void bodyArrived();
    void ended();

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    ParloServerSocket(const QNetworkRequest &request, const QByteArray &method);

    std::shared_ptr<Transfer> m_transfer;
};
