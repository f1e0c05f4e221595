/*
 * Stands between a connection's socket and the HTTP library, passing on only bytes whose framing
 * has been checked. receive() is the way in: it drains m_ready into the caller's buffer, lets
 * process() move bytes from m_pending to m_ready one state at a time, and reads the socket only
 * when neither can go on. takeHead() runs a whole head through checkHead() and picks the state
 * that reads its body. refuse() and cutBody() record the fault, queue a well-formed ending and
 * leave the state at Closed, after which the socket is not read again.
 */
#include "RequestFraming.h"

#include <QList>
#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

using Fault = RequestFraming::Fault;

// The request index keeps its default here; refuse() and cutBody() fill it in, as they know how
// many heads were handed over.
constexpr Fault malformed(const char *message)
{
    return {400, "bad_request", message};
}

bool isTokenChar(char c)
{
    static constexpr std::string_view others = "!#$%&'*+-.^_`|~";
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')
        || others.find(c) != std::string_view::npos;
}

bool isToken(std::string_view text)
{
    // An empty text is no token, so a header line like ": x" or a request line that begins with a
    // space is refused by this test.
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A field value's own characters: visible ASCII, SP, HT and bytes above ASCII.
bool isValueChar(char c)
{
    // Without the cast, a byte above ASCII would be negative where char is signed and would fail
    // the 0x20 test.
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
}

// A Host value (RFC 9112 3.2, RFC 3986 3.2.2): a registered name or an IP literal in brackets,
// then an optional port; no user information ("a@host"), path or blank.
bool isHost(std::string_view value)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto nameChar = [&](char c) {
        static constexpr std::string_view others = "-._~!$&'()*+,;=%";
        return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || others.find(c) != std::string_view::npos;
    };
    // `host` shrinks to what follows the name or the brackets: "[::1]:8080" leaves ":8080", and
    // "example.com" leaves nothing.
    std::string_view host = value;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == host.npos || !std::all_of(host.begin() + 1, host.begin() + close, [&](char c) {
                return nameChar(c) || c == ':';
            }))
            return false;
        host = host.substr(close + 1);
    } else {
        // The name ends at the first colon, so an IPv6 address without brackets is refused: "::1"
        // leaves "::1" as the port part, and its second colon is no digit.
        const size_t colon = host.find(':');
        const std::string_view name = host.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), nameChar))
            return false;
        host = colon == host.npos ? std::string_view() : host.substr(colon);
    }
    // A colon with no digits after it passes, and so does a wholly empty value.
    return host.empty()
        || (host.front() == ':' && std::all_of(host.begin() + 1, host.end(), isDigit));
}

std::string_view trimmedBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool equalsLower(std::string_view text, std::string_view lower)
{
    // Only `text` is folded, and only its ASCII letters, so `lower` must already be in lower case.
    return text.size() == lower.size()
        && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
           });
}

// Where a head's framing leads.
struct Framing
{
    // The defaults describe a request without a body. When `chunked` is set, `length` stays 0 and
    // is not used.
    qint64 length = 0;
    bool chunked = false;
};

std::optional<Fault> checkLines(std::string_view head)
{
    // Checks CR and LF against each other in both directions, so that the later searches for
    // "\r\n" find the same lines as a reader that splits at a bare LF. The head must come with its
    // last CRLF.
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r' && (i + 1 == head.size() || head[i + 1] != '\n'))
            return malformed("The request has a CR that ends no line.");
        if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r'))
            return malformed("The request has a line that does not end in CRLF.");
    }
    return std::nullopt;
}

std::optional<Fault> checkRequestLine(std::string_view line, bool &http11)
{
    // Splitting at the first and the last space leaves any extra space inside the target, where
    // the character check refuses it: "GET /a b HTTP/1.1" gives the target "/a b". One space, or
    // none, makes `first` equal to `last`.
    const size_t first = line.find(' ');
    const size_t last = line.rfind(' ');
    if (first == std::string_view::npos || first == last)
        return malformed("The request line is not a method, a target and a version.");
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, last - first - 1);
    const std::string_view version = line.substr(last + 1);
    if (!isToken(method))
        return malformed("The request method is malformed.");
    // A byte above ASCII fails one of the two comparisons whether char is signed or not.
    if (target.empty()
        || !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
        return malformed("The request target is malformed.");
    // A path, "*" or a URL with a scheme passes; a bare "host:443", the form CONNECT uses, does
    // not.
    if (target.front() != '/' && target != "*" && target.find("://") == std::string_view::npos)
        return malformed("The request target is malformed.");
    // The whole server as a target is only asked about, never acted on.
    if (target == "*" && method != "OPTIONS")
        return malformed("Only OPTIONS takes the target \"*\".");
    // The shape is tested before the number, so "HTTP/2.0" gets past this to the 505 below, while
    // "HTTP/11" is a bad request.
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.'
        || version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9')
        return malformed("The request line is not a method, a target and a version.");
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return Fault {505, "http_version", "This service takes HTTP/1.0 and HTTP/1.1."};
    http11 = version == "HTTP/1.1";
    return std::nullopt;
}

// A Content-Length: digits only; over 18 of them is more than any body this service takes.
std::optional<Fault> readLength(std::string_view value, qint64 &length)
{
    if (value.empty()
        || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return malformed("The Content-Length is not a length.");
    // Leading zeros do not count towards the limit, but one digit is kept: "007" becomes "7", and
    // "000" becomes "0" because the start is capped at the last character.
    const std::string_view digits
        = value.substr(std::min(value.find_first_not_of('0'), value.size() - 1));
    if (digits.size() > 18)
        return Fault {413, "too_large", "The request body is larger than this service reads."};
    // Eighteen digits stay below the largest qint64, so the sum cannot overflow.
    length = 0;
    for (const char c : digits)
        length = length * 10 + (c - '0');
    return std::nullopt;
}

// `canonical`: the head as the library is handed it, each value without the blanks around it.
std::optional<Fault> checkHead(std::string_view head, Framing &framing, QByteArray &canonical)
{
    // Must come first: the splitting below looks only for "\r\n" and would carry a bare CR or LF
    // along inside a line.
    if (auto fault = checkLines(head))
        return fault;
    size_t end = head.find("\r\n");
    bool http11 = false;
    if (auto fault = checkRequestLine(head.substr(0, end), http11))
        return fault;
    canonical.reserve(qsizetype(head.size()) + 2);
    // The request line is copied unchanged with its CRLF; the header lines are rebuilt one by one
    // below.
    canonical.append(head.data(), qsizetype(end) + 2);
    int hosts = 0;
    int lengths = 0;
    std::string_view length;
    bool encoded = false;
    std::vector<std::string_view> codings;
    while (end != std::string_view::npos) {
        // After the last header `start` equals the head's size, so the line comes out empty and
        // the loop ends.
        const size_t start = end + 2;
        end = head.find("\r\n", start);
        const std::string_view line
            = head.substr(start, end == head.npos ? head.npos : end - start);
        if (line.empty())
            break;
        if (isBlank(line.front()))
            return malformed("The request has a folded header line.");
        const size_t colon = line.find(':');
        // A blank before the colon is refused here as well, since a space is no token character:
        // "Host : a" has the name "Host ".
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
            return malformed("A header name is malformed.");
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmedBlanks(line.substr(colon + 1));
        if (!std::all_of(value.begin(), value.end(), isValueChar))
            return malformed("A header value holds a control character.");
        // Writes one fixed form, so "X:   a " reaches the library as "X: a".
        canonical.append(name.data(), qsizetype(name.size()))
            .append(": ")
            .append(value.data(), qsizetype(value.size()))
            .append("\r\n");
        if (equalsLower(name, "host")) {
            if (!isHost(value))
                return malformed("The Host header is not a host and port.");
            ++hosts;
        } else if (equalsLower(name, "content-length")) {
            // The number is thrown away here; this call only refuses a malformed or too large
            // value, and the length is set once the whole head is known.
            qint64 ignored = 0;
            if (auto fault = readLength(value, ignored))
                return fault;
            // The texts are compared, not the numbers: "5" and "5" pass, "5" and "05" do not.
            if (lengths++ > 0 && value != length)
                return malformed("The request has two different Content-Length values.");
            length = value;
        } else if (equalsLower(name, "transfer-encoding")) {
            encoded = true;
            size_t from = 0;
            for (;;) {
                // Codings are gathered over all Transfer-Encoding lines and empty list items are
                // skipped, so ", chunked" counts as one coding and two lines of "chunked" count as
                // two.
                const size_t comma = value.find(',', from);
                const std::string_view coding = trimmedBlanks(
                    value.substr(from, comma == value.npos ? value.npos : comma - from));
                if (!coding.empty())
                    codings.push_back(coding);
                if (comma == value.npos)
                    break;
                from = comma + 1;
            }
        }
    }
    if (hosts > 1)
        return malformed("The request has two Host headers.");
    if (http11 && hosts == 0)
        return malformed("An HTTP/1.1 request needs a Host header.");
    // `encoded` is kept apart from `codings`, so a Transfer-Encoding with an empty value still
    // gets here and is refused for having no coding.
    if (encoded) {
        if (lengths > 0)
            return malformed("The request has both a Content-Length and a Transfer-Encoding.");
        if (!http11)
            return malformed("Only an HTTP/1.1 request may have a Transfer-Encoding.");
        if (codings.size() != 1 || !equalsLower(codings.front(), "chunked"))
            return malformed("The only transfer coding taken is a single chunked.");
        framing.chunked = true;
        return std::nullopt;
    }
    if (lengths > 0)
        return readLength(length, framing.length);
    return std::nullopt;
}

// A chunk's size line without its CRLF: hex digits, then extensions of visible text.
bool chunkSize(std::string_view line, qint64 &size)
{
    // At most 15 hex digits are 60 bits, which fit a qint64. Leading zeros count towards the 15.
    // In "1a;x=1" two digits are read, giving 1 * 16 + 10 = 26.
    const size_t digits = std::min(line.find_first_not_of("0123456789abcdefABCDEF"), line.size());
    if (digits == 0 || digits > 15)
        return false;
    const std::string_view extension = line.substr(digits);
    if (!extension.empty()
        && (extension.front() != ';'
            || !std::all_of(extension.begin(), extension.end(), isValueChar)))
        return false;
    size = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = line[i];
        // Setting bit 0x20 turns an upper-case letter into its lower-case one, so "F" and "f" both
        // give 15.
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        size = size * 16 + digit;
    }
    return true;
}

constexpr qsizetype chunkLineBytes = 4096;

} // namespace

ssize_t RequestFraming::receive(char *out, size_t size, const Read &read, ssize_t wouldBlock)
{
    // The library takes a read shorter than it asked for as a sign that the socket is empty and
    // waits for it to become readable again: so a read is filled as far as the socket allows.
    size_t filled = 0;
    // Bytes already copied are reported before an end or an error, which would otherwise lose
    // them. The end is remembered in m_atEnd; after an error the next call simply reads again.
    const auto settle = [&](ssize_t got) -> ssize_t {
        if (got == 0)
            m_atEnd = true;
        return filled > 0 ? ssize_t(filled) : got;
    };
    for (;;) {
        // Checked bytes go out first. The direct read further down is reached only with m_ready
        // empty, so body bytes cannot overtake their head.
        if (!m_ready.isEmpty() && filled < size) {
            const qsizetype n = std::min<qsizetype>(m_ready.size(), qsizetype(size - filled));
            std::memcpy(out + filled, m_ready.constData(), size_t(n));
            m_ready.remove(0, n);
            filled += size_t(n);
            continue;
        }
        if (filled == size)
            return ssize_t(filled);
        if (m_state == State::Closed)
            return filled > 0 ? ssize_t(filled) : wouldBlock;
        // Nothing that could still be checked is lost here: the socket was read only after
        // process() had come to a stop.
        if (m_atEnd)
            return ssize_t(filled);
        if (m_state == State::Length && m_pending.isEmpty()) {
            // The body as it is, straight into the library's buffer.
            const ssize_t got
                = read(out + filled, size_t(std::min<qint64>(qint64(size - filled), m_remaining)));
            if (got <= 0)
                return settle(got);
            m_taken.fetch_add(got, std::memory_order_release);
            filled += size_t(got);
            if ((m_remaining -= got) == 0)
                m_state = State::Head;
            continue;
        }
        // A step may yield output, or only a change of state, so the loop starts again from the
        // top in either case.
        if (process())
            continue;
        // Everything read so far is checked and waits for more.
        char buffer[16 * 1024];
        const ssize_t got = read(buffer, sizeof buffer);
        if (got <= 0)
            return settle(got);
        m_taken.fetch_add(got, std::memory_order_release);
        m_pending.append(buffer, got);
    }
}

bool RequestFraming::process()
{
    // Progress shows as a new state or a changed buffer size. If none of the three moved, the step
    // needs more bytes, and receive() must read or it would loop for ever.
    const State before = m_state;
    const qsizetype pending = m_pending.size();
    const qsizetype ready = m_ready.size();
    step();
    return m_state != before || m_pending.size() != pending || m_ready.size() != ready;
}

void RequestFraming::step()
{
    switch (m_state) {
    case State::Head: {
        // Empty lines before a request line are skipped, as RFC 9112 allows.
        while (m_pending.startsWith("\r\n"))
            m_pending.remove(0, 2);
        // A head is judged only when its blank line has arrived; until then only its size and
        // blank lines ended by a bare LF are looked at.
        const qsizetype end = m_pending.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_pending.size() > m_headBytes) {
                // With no line ended yet, the request line alone is over the bound, hence 414;
                // otherwise the headers are to blame, hence 431.
                const bool lineEnded = m_pending.contains("\r\n");
                refuse({lineEnded ? 431 : 414, "too_large",
                        "The request head is larger than this service reads."});
            } else if (m_pending.contains("\n\n") || m_pending.contains("\n\r\n")) {
                refuse(malformed("The request has a line that does not end in CRLF."));
            }
            return;
        }
        // The bound includes the blank line, and it also catches a long head that arrived complete
        // in one read.
        if (end + 4 > m_headBytes) {
            refuse({431, "too_large", "The request head is larger than this service reads."});
            return;
        }
        takeHead(end);
        return;
    }
    case State::Length: {
        // This path serves only body bytes that arrived together with the head; the rest is read
        // directly in receive(). Bytes beyond the body stay pending as the next head.
        const qsizetype n = qsizetype(std::min<qint64>(m_remaining, m_pending.size()));
        m_ready.append(m_pending.constData(), n);
        m_pending.remove(0, n);
        if ((m_remaining -= n) == 0)
            m_state = State::Head;
        return;
    }
    case State::ChunkSize: {
        const qsizetype end = m_pending.indexOf("\r\n");
        if (end < 0) {
            // Without this bound a size line that never ends would let m_pending grow without
            // limit.
            if (m_pending.size() > chunkLineBytes)
                cutBody();
            return;
        }
        qint64 size = 0;
        if (end > chunkLineBytes
            || !chunkSize(std::string_view(m_pending.constData(), size_t(end)), size)) {
            cutBody();
            return;
        }
        m_ready.append(m_pending.constData(), end + 2);
        m_pending.remove(0, end + 2);
        m_remaining = size;
        // The size line is passed on as it came, extensions included. Size 0 is the last chunk,
        // which has no data and no CRLF of its own, so the trailers follow at once.
        m_state = size == 0 ? State::Trailers : State::ChunkData;
        return;
    }
    case State::ChunkData: {
        const qsizetype n = qsizetype(std::min<qint64>(m_remaining, m_pending.size()));
        m_ready.append(m_pending.constData(), n);
        m_pending.remove(0, n);
        if ((m_remaining -= n) == 0)
            m_state = State::ChunkEnd;
        return;
    }
    case State::ChunkEnd:
        // One byte is not enough to tell: a lone CR may still get its LF with the next read.
        if (m_pending.size() < 2)
            return;
        if (!m_pending.startsWith("\r\n")) {
            cutBody();
            return;
        }
        m_ready.append("\r\n");
        m_pending.remove(0, 2);
        m_state = State::ChunkSize;
        return;
    case State::Trailers: {
        const qsizetype end = m_pending.indexOf("\r\n");
        if (end < 0) {
            if (m_pending.size() > chunkLineBytes)
                cutBody();
            return;
        }
        // Trailer lines obey the same name and value rules as header lines, but are passed on
        // unchanged, blanks included.
        const std::string_view line(m_pending.constData(), size_t(end));
        if (!line.empty()) {
            const size_t colon = line.find(':');
            if (end > chunkLineBytes || colon == line.npos || !isToken(line.substr(0, colon))
                || !std::all_of(line.begin() + colon + 1, line.end(), isValueChar)) {
                cutBody();
                return;
            }
        }
        m_ready.append(m_pending.constData(), end + 2);
        m_pending.remove(0, end + 2);
        // `line` points into bytes already removed from m_pending, so only its length may be used
        // here.
        if (line.empty())
            m_state = State::Head;
        return;
    }
    case State::Closed:
        return;
    }
}

void RequestFraming::takeHead(qsizetype end)
{
    Framing framing;
    // The view ends with the last header's CRLF and leaves out the blank line. It points into
    // m_pending, which must stay unchanged until checkHead() has copied what it needs into
    // `canonical`.
    const std::string_view head(m_pending.constData(), size_t(end) + 2);
    QByteArray canonical;
    if (const std::optional<Fault> fault = checkHead(head, framing, canonical)) {
        refuse(*fault);
        return;
    }
    // checkHead() leaves out the blank line that ends the head, so it is added here.
    m_ready.append(canonical).append("\r\n");
    m_pending.remove(0, end + 4);
    ++m_heads;
    // With neither a chunked body nor a length above 0, the state stays at Head and the next
    // pending bytes are taken as a new request.
    if (framing.chunked) {
        m_state = State::ChunkSize;
    } else if (framing.length > 0) {
        m_state = State::Length;
        m_remaining = framing.length;
    }
}

void RequestFraming::refuse(Fault fault)
{
    // A plain request in place of the one refused, after those checked before it; what the
    // client sent after it is dropped and never read again.
    fault.request = m_heads;
    // m_heads counts the heads handed over before this one, which makes it the refused request's
    // index from 0: after two good requests it is 2.
    m_fault = fault;
    m_ready += QByteArray("GET ") + standInPath + " HTTP/1.1\r\nHost: refused\r\n\r\n";
    m_pending.clear();
    m_state = State::Closed;
}

void RequestFraming::cutBody()
{
    // The body ends here for the library, which then hands the request over whole; the
    // service answers it with fault() instead of serving it.
    m_fault = malformed("The request's chunked body is malformed.");
    // The head of this body was already counted by takeHead(), so its index is one less than the
    // count.
    m_fault->request = m_heads - 1;
    // Adds just what the chunked form still lacks: after chunk data its CRLF and a last chunk,
    // before a size line only the last chunk, and among the trailers only the empty line, since
    // the zero size has already gone out.
    if (m_state == State::ChunkEnd)
        m_ready.append("\r\n0\r\n\r\n");
    else if (m_state == State::ChunkSize)
        m_ready.append("0\r\n\r\n");
    else
        m_ready.append("\r\n");
    m_pending.clear();
    m_state = State::Closed;
}
