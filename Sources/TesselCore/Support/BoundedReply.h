#pragma once

// Reading one network answer within bounds. An outside server decides how large an answer is
// and how slowly it comes, so every answer is read with a size cap (the transfer is aborted as
// soon as it passes it) and an overall deadline on top of the idle time-out of the request, and
// error text taken from an answer is cut before it is kept.

#include "Support/AsyncCancel.h"
#include "Support/AsyncClock.h"
#include "Support/Error.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

class QNetworkReply;

namespace BoundedReply {

struct Limits
{
    qint64 maximumBytes = 4 * 1024 * 1024; // of the (decoded) body
    double deadlineSeconds = 120; // from the start of the reading to the end of the answer
};

struct Answer
{
    int status = 0; // the HTTP status; 0 when the answer is not an HTTP answer
    QByteArray body;
};

// No complete answer came: the transfer failed, the body passed the size cap, or the deadline
// ran out first.
class Failure : public TesselError
{
public:
    enum class Kind { transport, tooLarge, deadline };
    Failure(Kind kind, QString description);

    Kind kind() const { return m_kind; }
    QString description() const override { return m_description; }

private:
    Kind m_kind;
    QString m_description;
};

// How much of an answer the network layer may hold before the reader has taken it. Without
// this bound, Qt's transfer thread reads the whole answer into the reply's buffer however fast
// the reader drains it: an answer without a length is then held whole before any cap can see it.
constexpr qint64 readBufferBytes = 256 * 1024;

// Bounds what `reply` holds unread to `bytes`. Every reader of an answer calls this before the
// answer's body arrives; `read` does it itself, with room for its whole cap, so that the cap is
// reached in one pass: each wait for room lets the transfer's socket take in more meanwhile.
void boundBuffer(QNetworkReply *reply, qint64 bytes = readBufferBytes);

// Reads `reply` (taking ownership; it is deleted later) to its end. Fails with Failure, or with
// Cancelled when `cancel` fires first (the transfer is aborted). A status outside 2xx is an
// answer, not a failure: the caller judges it.
QCoro::Task<Answer> read(QNetworkReply *reply, Limits limits, CancelToken cancel,
                         std::shared_ptr<Clock> clock);

// Error text taken from outside, cut to at most `maximumErrorCharacters` UTF-16 units (never
// inside a surrogate pair), with "…" when it was cut.
constexpr qsizetype maximumErrorCharacters = 500;
QString errorText(const QString &text);

} // namespace BoundedReply
