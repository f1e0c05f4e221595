#pragma once

// What the application and parlo-formulas say to each other over the child's standard input
// and output. Every message starts with one line of JSON: a request ({"id", "latex",
// "displayMode", "fontSize", "scale", "look"}) or a cancellation ({"cancel": id}) going in; an
// answer ({"id", "width", "height", "png", "pointSizedPng"}, the last two byte counts) followed by
// those bytes, or a failure ({"id", "failure", "reason"}) coming out. Lines and pictures are
// bounded; anything larger or malformed is refused with a WireError.

#include "Platform/MathImageRenderer.h"
#include "Support/Error.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <optional>

namespace FormulaPictureWire {

constexpr qsizetype maxLineBytes = 1 << 20; // a request line, or an answer's first line
constexpr qsizetype maxPngBytes = 64 << 20; // each of an answer's pictures

class WireError : public TesselError
{
public:
    explicit WireError(const QString &reason) : m_reason(reason) { }
    QString description() const override { return m_reason; }

private:
    QString m_reason;
};

struct Request
{
    quint64 id = 0;
    QString latex;
    bool displayMode = false;
    double fontSize = 15;
    double scale = 2;
    MathImageRenderer::Look look {};
};

// A request line, or a cancellation; exactly one is set.
struct Incoming
{
    std::optional<Request> request;
    std::optional<quint64> cancel;
};

// Why a render failed, as the child says it: the renderer's errors by kind.
enum class Failure { renderFailed, resourcesMissing, loadFailed, cancelled };

struct Answer
{
    quint64 id = 0;
    std::optional<Failure> failure; // set: a failure, with `reason`
    QString reason;
    QSizeF size;
    QByteArray png;
    QByteArray pointSizedPng;
};

QByteArray requestLine(const Request &request);
QByteArray cancelLine(quint64 id);
// One line without its line feed; throws WireError.
Incoming readIncoming(const QByteArray &line);

QByteArray answer(quint64 id, const MathImageRenderer::Image &image);
QByteArray failure(quint64 id, Failure kind, const QString &reason);

// Takes the first line (without its line feed) out of `buffer`; nothing while it is incomplete.
// Throws WireError when no line feed comes within `maxLineBytes`.
std::optional<QByteArray> takeLine(QByteArray &buffer);

// Reads answers out of the bytes that arrive, in pieces of any size.
class AnswerReader
{
public:
    // Throws WireError on a malformed or oversized answer; after that the stream is unreadable.
    void add(const QByteArray &bytes);
    // The next whole answer, if one has arrived.
    std::optional<Answer> next();

private:
    QByteArray m_buffer;
    std::optional<Answer> m_header; // an answer whose pictures are still arriving
    qsizetype m_pngBytes = 0;
    qsizetype m_smallBytes = 0;
};

} // namespace FormulaPictureWire
