#include "BoundedReply.h"

#include "Support/AsyncWait.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <optional>

namespace BoundedReply {

namespace {

QString sizeText(qint64 bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MB").arg(bytes / (1024 * 1024));
    return QStringLiteral("%1 bytes").arg(bytes);
}

// What the reading watches while the transfer runs: the body so far, and why it was stopped.
struct Reading
{
    QNetworkReply *reply;
    qint64 maximumBytes;
    QByteArray body;
    std::optional<Failure::Kind> stopped;

    void stop(Failure::Kind kind)
    {
        if (stopped)
            return;
        stopped = kind;
        reply->abort();
    }
    // Takes what has arrived, so nothing piles up in the reply's own buffer.
    void take()
    {
        if (stopped)
            return;
        const qint64 room = maximumBytes - body.size();
        body += reply->read(room + 1);
        if (body.size() > maximumBytes)
            stop(Failure::Kind::tooLarge);
    }
};

} // namespace

void boundBuffer(QNetworkReply *reply, qint64 bytes)
{
    reply->setReadBufferSize(bytes);
    // The transfer starts from a queued call, and a bound set before that start does not always
    // reach the transfer thread (a request with a body): it is set again right after the start,
    // queued behind it, and once more when the answer's head has come.
    const auto again = [reply, bytes] { reply->setReadBufferSize(bytes); };
    QMetaObject::invokeMethod(reply, again, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, again);
}

Failure::Failure(Kind kind, QString description)
    : m_kind(kind), m_description(std::move(description))
{ }

QCoro::Task<Answer> read(QNetworkReply *raw, Limits limits, CancelToken cancel,
                         std::shared_ptr<Clock> clock)
{
    const Async::LaterPtr<QNetworkReply> reply(raw);
    boundBuffer(raw, std::max(readBufferBytes, limits.maximumBytes + 1));
    auto reading = std::make_shared<Reading>(Reading {raw, limits.maximumBytes, {}, {}});
    {
        // The connections live as long as this context: not past the wait.
        QObject context;
        QObject::connect(raw, &QNetworkReply::metaDataChanged, &context, [reading] {
            const QVariant length = reading->reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > reading->maximumBytes)
                reading->stop(Failure::Kind::tooLarge);
        });
        QObject::connect(raw, &QNetworkReply::readyRead, &context, [reading] { reading->take(); });
        const std::unique_ptr<ClockTimer> deadline = clock->start(
            limits.deadlineSeconds, [reading] { reading->stop(Failure::Kind::deadline); });
        if (!raw->isFinished())
            reading->take();
        co_await Async::wait(raw, cancel);
        reading->take();
    }

    if (reading->stopped == Failure::Kind::tooLarge)
        throw Failure(
            Failure::Kind::tooLarge,
            QStringLiteral("The answer was larger than %1.").arg(sizeText(limits.maximumBytes)));
    if (reading->stopped == Failure::Kind::deadline)
        throw Failure(Failure::Kind::deadline,
                      QStringLiteral("The server took longer than %1 seconds to answer.")
                          .arg(limits.deadlineSeconds));
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No complete answer: connection, proxy, time-out, a refused redirect or an answer cut off
    // on the way (the network and proxy errors are the codes below 200).
    if (!status.isValid() || (raw->error() != QNetworkReply::NoError && raw->error() < 200))
        throw Failure(Failure::Kind::transport, raw->errorString());
    co_return Answer {status.toInt(), std::move(reading->body)};
}

QString errorText(const QString &text)
{
    if (text.size() <= maximumErrorCharacters)
        return text;
    qsizetype cut = maximumErrorCharacters - 1;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

} // namespace BoundedReply
