/*
 * Answers render requests from the standard input, one at a time, on the event loop. The socket
 * notifier drives readInput, which cuts the bytes into lines for take; take queues requests or
 * applies cancellations, and serve renders the queue and sends the answers. Input can arrive while
 * a render is awaited, so m_ready and m_serving keep it to one serve loop at a time. That loop is
 * started by begin for requests that came during the warm-up, and by take afterwards.
 */
#include "FormulaServer.h"

#include "Support/Async.h"
#include "Support/Logging.h"
#include "Tessel.h"

#include <QCoreApplication>
#include <cerrno>
#include <unistd.h>

namespace Wire = FormulaPictureWire;

FormulaServer::FormulaServer(MathImageRenderer &renderer)
    : m_renderer(renderer), m_input(STDIN_FILENO, QSocketNotifier::Read)
{
    QObject::connect(&m_input, &QSocketNotifier::activated, [this] { readInput(); });
    Async::detach(begin());
}

QCoro::Task<> FormulaServer::begin()
{
    co_await m_renderer.warmUp();
    // The application speaks only to a child of its own version; it waits for this line as long
    // as the child's start may take, and for each answer after it as long as a render may.
    send(Wire::versionLine(Tessel::version()));
    m_ready = true;
    if (!m_queue.empty() && !m_serving)
        Async::detach(serve());
}

void FormulaServer::readInput()
{
    char chunk[65536];
    // One read for each activation; bytes left over make the notifier fire again.
    const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {
        // The application closed its end, or is gone.
        m_input.setEnabled(false);
        if (m_current)
            m_current->cancel();
        quit(0);
        return;
    }
    m_buffer.append(chunk, count);
    try {
        // One read may bring several lines or only part of one; an unfinished line waits in
        // m_buffer for the next read.
        while (const std::optional<QByteArray> line = Wire::takeLine(m_buffer))
            take(*line);
    } catch (const Wire::WireError &error) {
        qCCritical(lcPlatform, "parlo-formulas: a request was refused: %s",
                   qUtf8Printable(error.description()));
        quit(2);
    }
}

void FormulaServer::take(const QByteArray &line)
{
    Wire::Incoming incoming = Wire::readIncoming(line);
    if (incoming.cancel) {
        // The id is compared because a cancellation may name a render already answered; m_current
        // is empty when no render runs.
        if (m_current && m_currentId == *incoming.cancel)
            m_current->cancel();
        // One still waiting is answered in its turn, at once.
        for (Waiting &waiting : m_queue)
            if (waiting.request.id == *incoming.cancel)
                waiting.cancelled = true;
        return;
    }
    m_queue.push_back({std::move(*incoming.request)});
    if (m_ready && !m_serving)
        Async::detach(serve());
}

QCoro::Task<> FormulaServer::serve()
{
    // Set before the first co_await, so that a request taken during a render is only queued and no
    // second loop starts.
    m_serving = true;
    while (!m_queue.empty()) {
        // Moved into the coroutine's frame, so the request outlives its place in the queue while
        // the render is awaited.
        const Waiting waiting = std::move(m_queue.front());
        m_queue.pop_front();
        const Wire::Request &request = waiting.request;
        if (waiting.cancelled) {
            send(Wire::failure(request.id, Wire::Failure::cancelled, {}));
            continue;
        }
        m_currentId = request.id;
        m_current.emplace();
        const CancelToken token = m_current->token();
        QByteArray answer;
        // However the render ends, it becomes one answer with the request's id; no exception from
        // it leaves the loop, which goes on to the next request.
        try {
            const MathImageRenderer::Image image
                = co_await m_renderer.render(request.latex, request.displayMode, request.fontSize,
                                             request.scale, request.look, token);
            answer = Wire::answer(request.id, image);
        } catch (const MathImageRenderer::RenderError &error) {
            answer = Wire::failure(request.id,
                                   error.kind()
                                           == MathImageRenderer::RenderError::Kind::resourcesMissing
                                       ? Wire::Failure::resourcesMissing
                                       : Wire::Failure::renderFailed,
                                   error.reason());
        } catch (const MathImageRenderer::LoadError &error) {
            answer = Wire::failure(request.id, Wire::Failure::loadFailed, error.description());
        } catch (const Cancelled &) {
            answer = Wire::failure(request.id, Wire::Failure::cancelled, {});
        } catch (...) {
            answer = Wire::failure(
                request.id, Wire::Failure::renderFailed,
                errorDescription(std::current_exception(), QStringLiteral("unknown failure")));
        }
        m_current.reset();
        send(answer);
    }
    m_serving = false;
}

void FormulaServer::send(const QByteArray &bytes)
{
    // A write may take only part of the bytes: if 100 of 250 go out, the next one starts at offset
    // 100 with 150 left.
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count
            = ::write(STDOUT_FILENO, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // The application is gone.
            quit(0);
            return;
        }
        written += count;
    }
}

// This only asks the event loop to return; the code after a call still runs, so callers return by
// themselves.
void FormulaServer::quit(int status)
{
    QCoreApplication::exit(status);
}
