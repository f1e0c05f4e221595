#pragma once

// What the application and parlo-formulas say to each other over the child's standard input
// and output. The child's first line names its version ({"parloFormulas": version}), once it is
// ready to draw; a child of another version is not spoken to. Every message after it starts with
// one line of JSON: a request
// ({"id", "latex", "displayMode", "fontSize", "scale", "look"}) or a cancellation ({"cancel": id})
// going in; an answer ({"id", "width", "height", "png", "pointSizedPng"}, the last two byte counts)
// followed by those bytes, or a failure ({"id", "failure", "reason"}) coming out. Lines and
// pictures are bounded; anything larger or malformed is refused with a WireError.

#include "Platform/MathImageRenderer.h"
#include "Support/Error.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <optional>

namespace FormulaPictureWire {

constexpr qsizetype maxLineBytes = 1 << 20; // a request line, or an answer's first line
constexpr qsizetype maxPngBytes = 64 << 20; // each of an answer's pictures
// The longest the child works on one render before it fails it; below the client's own limit,
// so that the child answers first.
constexpr double renderLimitSeconds = 30;
// The longest the child may take to name its version: it first starts its web engine and loads
// its page, which counts against no render, and on a machine whose every core is busy takes a
// minute or more.
constexpr double startLimitSeconds = 240;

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

// The child's first line, with the version it was built as (Tessel::version()).
QByteArray versionLine(const QString &version);

QByteArray requestLine(const Request &request);
QByteArray cancelLine(quint64 id);
// One line without its line feed; throws WireError.
Incoming readIncoming(const QByteArray &line);

QByteArray answer(quint64 id, const MathImageRenderer::Image &image);
QByteArray failure(quint64 id, Failure kind, const QString &reason);

// Takes the first line (without its line feed) out of `buffer`; nothing while it is incomplete.
// Throws WireError when no line feed comes within `maxLineBytes`.
std::optional<QByteArray> takeLine(QByteArray &buffer);

// Reads answers out of the bytes that arrive, in pieces of any size, after the version line.
class AnswerReader
{
public:
    // `version`: the one the child must name in its first line.
    explicit AnswerReader(QString version = {}) : m_version(std::move(version)) { }

    // Throws WireError on a malformed or oversized answer, a missing version line or another
    // version; after that the stream is unreadable.
    void add(const QByteArray &bytes);
    // The next whole answer, if one has arrived.
    std::optional<Answer> next();
    // True once the child has named the expected version.
    bool greeted() const { return m_greeted; }
    // The memory held for answers still arriving: a large answer taken gives its memory back.
    qsizetype heldBytes() const { return m_buffer.capacity(); }

private:
    QString m_version;
    bool m_greeted = false;
    QByteArray m_buffer;
    std::optional<Answer> m_header; // an answer whose pictures are still arriving
    qsizetype m_pngBytes = 0;
    qsizetype m_smallBytes = 0;
};

} // namespace FormulaPictureWire
