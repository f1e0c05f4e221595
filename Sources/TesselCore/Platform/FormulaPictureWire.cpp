/*
 * Turns requests, cancellations, answers and failures into lines of JSON and back. On the way out,
 * a function builds one JSON object and ends it with a line feed; an answer's picture bytes follow
 * that line directly. On the way in, takeLine cuts a line out of a buffer, readIncoming checks a
 * request, and AnswerReader follows a stream of answers in two steps that share its buffer: add()
 * gathers bytes and parses a first line into m_header, and next() waits for the pictures that line
 * announced. A missing or mistyped field throws WireError instead of taking a default.
 */
#include "Platform/FormulaPictureWire.h"

#include "Support/Json.h"

#include <cmath>

namespace FormulaPictureWire {

namespace {

// What a request may ask for: the sizes the application uses, with room to spare.
constexpr double maxFontSize = 200;
constexpr double maxScale = 8;
constexpr double maxWidth = 10000;
// An answer's box, in points.
constexpr double maxSide = 100000;
// A failure's reason is cut to this many characters.
constexpr qsizetype maxReasonLength = 2000;

const char *failureName(Failure kind)
{
    switch (kind) {
    case Failure::renderFailed:
        return "renderFailed";
    case Failure::resourcesMissing:
        return "resourcesMissing";
    case Failure::loadFailed:
        return "loadFailed";
    case Failure::cancelled:
        return "cancelled";
    }
    return "renderFailed";
}

// Compares against failureName, so both directions share one spelling; a new kind has to be added
// to this list as well as to that switch, or the reader refuses it.
std::optional<Failure> failureNamed(const std::string &name)
{
    for (const Failure kind : {Failure::renderFailed, Failure::resourcesMissing,
                               Failure::loadFailed, Failure::cancelled})
        if (name == failureName(kind))
            return kind;
    return std::nullopt;
}

QByteArray line(const Json &value)
{
    return JsonCoding::encode(value) + '\n';
}

Json object(const QByteArray &text)
{
    const std::optional<Json> value = JsonCoding::tryDecode(text);
    if (!value || !value->is_object())
        throw WireError(QStringLiteral("a line is not a JSON object"));
    return *value;
}

// Accepts non-negative integers only: -1, 2.5 and a quoted "7" are refused, not converted.
quint64 id(const Json &message, const char *key)
{
    const auto found = message.find(key);
    if (found == message.end() || !found->is_number_unsigned())
        throw WireError(QStringLiteral("\"%1\" is not a whole number").arg(QLatin1String(key)));
    return found->get<quint64>();
}

double number(const Json &message, const char *key, double low, double high)
{
    const auto found = message.find(key);
    if (found == message.end() || !found->is_number())
        throw WireError(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
    const double value = found->get<double>();
    // NaN is neither below `low` nor above `high`, so the range test alone would let it through.
    // Both bounds themselves are allowed.
    if (!std::isfinite(value) || value < low || value > high)
        throw WireError(QStringLiteral("\"%1\" is out of range").arg(QLatin1String(key)));
    return value;
}

QString text(const Json &message, const char *key)
{
    const auto found = message.find(key);
    if (found == message.end() || !found->is_string())
        throw WireError(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    return QString::fromStdString(found->get<std::string>());
}

bool flag(const Json &message, const char *key)
{
    const auto found = message.find(key);
    if (found == message.end() || !found->is_boolean())
        throw WireError(QStringLiteral("\"%1\" is not true or false").arg(QLatin1String(key)));
    return found->get<bool>();
}

qsizetype byteCount(const Json &message, const char *key)
{
    const quint64 count = id(message, key);
    // Compared while still unsigned: a huge count cast to qsizetype first could turn negative and
    // slip under the limit.
    if (count > quint64(maxPngBytes))
        throw WireError(QStringLiteral("a picture of %1 bytes is larger than the %2 allowed")
                            .arg(count)
                            .arg(maxPngBytes));
    return qsizetype(count);
}

} // namespace

QByteArray versionLine(const QString &version)
{
    return line(Json {{"parloFormulas", version}});
}

QByteArray requestLine(const Request &request)
{
    const MathImageRenderer::Look &look = request.look;
    return line(Json {{"id", request.id},
                      {"latex", request.latex},
                      {"displayMode", request.displayMode},
                      {"fontSize", request.fontSize},
                      {"scale", request.scale},
                      {"look",
                       Json {{"colour", look.colour},
                             {"padding", look.padding},
                             {"prose", look.prose},
                             {"width", look.width}}}});
}

QByteArray cancelLine(quint64 id)
{
    return line(Json {{"cancel", id}});
}

Incoming readIncoming(const QByteArray &lineText)
{
    const Json message = object(lineText);
    // Looked for first, so a line with "cancel" is a cancellation whatever else it holds.
    if (message.contains("cancel"))
        return {std::nullopt, id(message, "cancel")};
    Request request;
    request.id = id(message, "id");
    request.latex = text(message, "latex");
    request.displayMode = flag(message, "displayMode");
    request.fontSize = number(message, "fontSize", 1, maxFontSize);
    request.scale = number(message, "scale", 0.25, maxScale);
    const auto look = message.find("look");
    if (look == message.end() || !look->is_object())
        throw WireError(QStringLiteral("\"look\" is not an object"));
    request.look.colour = text(*look, "colour");
    request.look.padding = text(*look, "padding");
    request.look.prose = flag(*look, "prose");
    request.look.width = number(*look, "width", 0, maxWidth);
    return {std::move(request), std::nullopt};
}

// The byte counts in the line are what tells the reader where the pictures end, so the bytes must
// follow in the same order: the full picture, then the point-sized one.
QByteArray answer(quint64 id, const MathImageRenderer::Image &image)
{
    return line(Json {{"id", id},
                      {"width", image.size.width()},
                      {"height", image.size.height()},
                      {"png", image.png.size()},
                      {"pointSizedPng", image.pointSizedPng.size()}})
        + image.png + image.pointSizedPng;
}

QByteArray failure(quint64 id, Failure kind, const QString &reason)
{
    return line(Json {
        {"id", id}, {"failure", failureName(kind)}, {"reason", reason.left(maxReasonLength)}});
}

std::optional<QByteArray> takeLine(QByteArray &buffer)
{
    const qsizetype end = buffer.indexOf('\n');
    // Without a line feed the line is at least as long as the buffer, so a buffer of more than
    // `maxLineBytes` is refused now instead of growing on.
    if (end < 0) {
        if (buffer.size() > maxLineBytes)
            throw WireError(
                QStringLiteral("a line is longer than the %1 bytes allowed").arg(maxLineBytes));
        return std::nullopt;
    }
    if (end > maxLineBytes)
        throw WireError(
            QStringLiteral("a line is longer than the %1 bytes allowed").arg(maxLineBytes));
    QByteArray taken = buffer.left(end);
    // The line feed goes too: from "ab\ncd", `end` is 2, "ab" is taken and "cd" stays.
    buffer.remove(0, end + 1);
    return taken;
}

void AnswerReader::add(const QByteArray &bytes)
{
    m_buffer += bytes;
    // While an answer waits for its pictures the buffer holds raw bytes, where a line feed means
    // nothing, so no line is looked for until next() has taken that answer.
    if (m_header)
        return;
    std::optional<QByteArray> header = takeLine(m_buffer);
    if (!header)
        return;
    if (!m_greeted) {
        const std::optional<Json> hello = JsonCoding::tryDecode(*header);
        if (!hello || !hello->is_object() || !hello->contains("parloFormulas"))
            throw WireError(QStringLiteral("its first line names no version"));
        const QString version = text(*hello, "parloFormulas").left(100);
        if (version != m_version)
            throw WireError(QStringLiteral("it is of version %1, not %2").arg(version, m_version));
        m_greeted = true;
        // The first answer's line may have come in the same piece as the version line.
        header = takeLine(m_buffer);
        if (!header)
            return;
    }
    const Json message = object(*header);
    Answer answer;
    answer.id = id(message, "id");
    if (message.contains("failure")) {
        // A "failure" that is not a text becomes an empty name, which matches no kind and is
        // refused below.
        const std::string name = message["failure"].is_string()
            ? message["failure"].get<std::string>()
            : std::string();
        answer.failure = failureNamed(name);
        if (!answer.failure)
            throw WireError(QStringLiteral("the failure is of no known kind"));
        answer.reason = text(message, "reason").left(maxReasonLength);
    } else {
        answer.size
            = QSizeF(number(message, "width", 1, maxSide), number(message, "height", 1, maxSide));
        m_pngBytes = byteCount(message, "png");
        m_smallBytes = byteCount(message, "pointSizedPng");
        // Only the first picture is required; "pointSizedPng" may be 0 bytes.
        if (m_pngBytes == 0)
            throw WireError(QStringLiteral("the answer holds no picture"));
    }
    // Set last, so a line refused above leaves next() with nothing to hand out.
    m_header = std::move(answer);
}

// Gives one answer per call; several may have come in one piece, so a caller asks again until
// nothing is returned.
std::optional<Answer> AnswerReader::next()
{
    if (!m_header)
        return std::nullopt;
    // With counts 1000 and 300 nothing is given until 1300 bytes are there; then bytes 0 to 999
    // are the first picture, 1000 to 1299 the second, and the next line starts at 1300. A failure
    // has no picture bytes and skips this.
    if (!m_header->failure) {
        if (m_buffer.size() < m_pngBytes + m_smallBytes)
            return std::nullopt;
        m_header->png = m_buffer.left(m_pngBytes);
        m_header->pointSizedPng = m_buffer.mid(m_pngBytes, m_smallBytes);
        // What follows is copied out, so that the memory the pictures took is given back.
        m_buffer = m_buffer.mid(m_pngBytes + m_smallBytes);
    }
    std::optional<Answer> ready = std::exchange(m_header, std::nullopt);
    m_pngBytes = 0;
    m_smallBytes = 0;
    add({}); // the next answer's first line, when it has come too
    return ready;
}

} // namespace FormulaPictureWire
