/*
 * Fetches a speech model file from a hub and puts it in place only once its size and SHA-256 match
 * the hub's listing. `download` checks the name, reads the listing and returns early when a file
 * of the listed size is there; otherwise `fetch` fills a partial file, resuming an earlier one,
 * verifies it and renames it. Signal handlers on the reply cannot throw to the waiting coroutine,
 * so they note failures in a shared `RedirectGuard` or `PartialFile` and abort. The coroutine
 * looks at those notes before the reply's own error, which after an abort would only say that it
 * was cancelled.
 */
#include "ModelDownloader.h"

#include "Support/BoundedReply.h"
#include "Support/Files.h"
#include "Support/Json.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

// 8 MiB. `listing` reads up to one byte more, which is how it tells a list that is too long from
// one that just fits.
constexpr qint64 maximumListingBytes = 8 << 20;
constexpr int listingTimeoutMs = 30'000;
constexpr int maximumRedirects = 5;

// The name becomes part of both a local path and an address. No slash is in the permitted set, so
// it remains a single path component: "ggml-base.bin" passes, "ggml-a/b.bin" does not.
bool isPlainModelFileName(const QString &name)
{
    if (!name.startsWith(QLatin1String("ggml-")) || !name.endsWith(QLatin1String(".bin"))
        || name.contains(QLatin1String("..")) || name.size() > 100)
        return false;
    // Compares code units instead of asking QChar for letters, which would also accept letters
    // outside ASCII.
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')
            || (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_';
        if (!allowed)
            return false;
    }
    return true;
}

// Requests follow redirects only after mayFetch has approved each new address; a refused
// address is kept so the failure can name it.
struct RedirectGuard
{
    std::optional<QUrl> refused;
    // Lets `replyFailure` recognise a redirect loop that ended without an error.
    int followed = 0;
};

QNetworkRequest hubRequest(const QUrl &url, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    // Under this policy Qt waits for `redirectAllowed` before it follows, so each request built
    // here needs `guardRedirects` on its reply.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(maximumRedirects);
    return request;
}

// https is accepted for any host, http only for this machine and only when the option permits it.
bool mayFetchFrom(const QUrl &url, bool allowsLoopbackHttp)
{
    if (!url.isValid())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http") || !allowsLoopbackHttp)
        return false;
    const QString host = url.host();
    // QHostAddress does not resolve names, so "localhost" has to be compared as text; any other
    // name gives a null address, which is not loopback.
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

void guardRedirects(QNetworkReply *reply, bool allowsLoopbackHttp,
                    const std::shared_ptr<RedirectGuard> &guard)
{
    QObject::connect(reply, &QNetworkReply::redirected, reply,
                     [reply, allowsLoopbackHttp, guard](const QUrl &location) {
                         // The location may be relative, so it is resolved against the address
                         // that sent it.
                         const QUrl next = reply->url().resolved(location);
                         if (mayFetchFrom(next, allowsLoopbackHttp)) {
                             ++guard->followed;
                             emit reply->redirectAllowed();
                         } else {
                             // Stored before the abort, because the abort finishes the reply and
                             // whoever waits for it reads the guard next.
                             guard->refused = next;
                             reply->abort();
                         }
                     });
}

// The failure of a finished reply, if any: a refused redirect, no complete answer, or a status
// outside 2xx.
std::optional<ModelDownloadError> replyFailure(QNetworkReply &reply, const RedirectGuard &guard)
{
    // Comes first: the abort that followed the refusal would otherwise be reported as an
    // unreachable server.
    if (guard.refused)
        return ModelDownloadError::insecureAddress(*guard.refused);
    // Redirects Qt refuses itself end with the redirect's own status (302, or whatever the last
    // answer of a loop was); the refusal, not that status, is the failure.
    switch (reply.error()) {
    case QNetworkReply::TooManyRedirectsError:
        return ModelDownloadError::unreachable(
            QStringLiteral("the server redirected too many times"));
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::InsecureRedirectError: {
        // Without a Location header there is no address to name, and the general checks below
        // decide.
        const QByteArray location = reply.rawHeader("Location");
        if (!location.isEmpty())
            return ModelDownloadError::insecureAddress(
                reply.url().resolved(QUrl::fromEncoded(location)));
        break;
    }
    default:
        break;
    }
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A redirect loop Qt gives up on ends without an error, with an interim status (100) or,
    // when Qt stops following early, with the last redirect's own status: either way the file
    // never came.
    const int code = status.toInt();
    // With one redirect followed, no error and a final status of 302, this is a loop; a 200 after
    // the same redirect is a normal answer.
    const bool loopEnded = guard.followed > 0 && reply.error() == QNetworkReply::NoError
        && (code < 200 || (code >= 300 && code < 400));
    if (loopEnded)
        return ModelDownloadError::unreachable(
            QStringLiteral("the server redirected too many times"));
    // Qt's error codes below 200 are network and proxy failures, while HTTP statuses such as 404
    // map to codes above. A 404 therefore goes on to the status check, and a timeout in the middle
    // of a 200 is reported as unreachable.
    if (!status.isValid() || (reply.error() != QNetworkReply::NoError && reply.error() < 200))
        return ModelDownloadError::unreachable(reply.errorString());
    if (status.toInt() < 200 || status.toInt() > 299)
        return ModelDownloadError::httpStatus(status.toInt());
    // A 2xx status can still come with one of the higher error codes.
    if (reply.error() != QNetworkReply::NoError)
        return ModelDownloadError::unreachable(reply.errorString());
    return std::nullopt;
}

// Plain function on purpose: throwing from a local declared inside a coroutine's if-statement
// destroys it twice with this compiler.
void throwIfFailed(QNetworkReply &reply, const RedirectGuard &guard)
{
    if (std::optional<ModelDownloadError> failure = replyFailure(reply, guard))
        throw *failure;
}

// Reads the file through the hash in blocks, not whole into memory, and gives lower-case hex, the
// form `readListing` brings the expected value into. It blocks, so `fetch` runs it on a pool.
QByteArray sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ModelDownloadError::fileSystem(file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        throw ModelDownloadError::fileSystem(file.errorString());
    return hash.result().toHex();
}

// "bytes START-END/TOTAL" → START, or -1.
// The cause of a failed write to the partial file, named for the user.
QString writeFailure(int error)
{
    // A used-up quota and a full disk get the same plain wording; other causes use the system's
    // text.
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("no space left on the disk");
    return QString::fromLocal8Bit(std::strerror(error));
}

qint64 contentRangeStart(const QByteArray &header)
{
    const QByteArray text = header.trimmed();
    if (!text.startsWith("bytes "))
        return -1;
    const int dash = text.indexOf('-');
    if (dash < 0)
        return -1;
    bool ok = false;
    const qint64 start = text.mid(6, dash - 6).trimmed().toLongLong(&ok);
    return ok ? start : -1;
}

// The partial file of a download, written as the body arrives; the response's status decides
// between appending (206 from where the partial file ends) and starting over (200).
struct PartialFile
{
    QFile file;
    // Stays false until the first body bytes arrive, so a request that fails before that leaves an
    // earlier partial file untouched.
    bool opened = false;
    // Bytes in the partial file, including those from earlier attempts.
    qint64 offset = 0;
    // Set inside signal handlers and thrown later by `fetch`; once set, `take` writes nothing
    // more.
    std::optional<ModelDownloadError> failure;
    // What is in the partial file can never be completed: it goes with the failure.
    bool discard = false;

    // Opens the file for a 206 that resumes at `have` or a 200; false, with the failure set and
    // the reply aborted, when it cannot.
    bool open(QNetworkReply &reply, int status, qint64 have)
    {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK;
        if (status == 206) {
            if (contentRangeStart(reply.rawHeader("Content-Range")) != have) {
                failure = ModelDownloadError::unreachable(
                    QStringLiteral("the server resumed at the wrong place"));
                // Resuming from it again would fail the same way every time.
                discard = true;
                reply.abort();
                return false;
            }
            flags |= O_APPEND;
            // Counting starts at the resumed part, so the size check and the progress refer to the
            // whole file.
            offset = have;
        } else {
            // A 200 carries the file from its first byte even if a range was asked for, so the old
            // part has to go.
            flags |= O_TRUNC;
        }
        // O_NONBLOCK: a FIFO in its place fails at once instead of waiting for a reader.
        // Unbuffered: a full disk fails the write that meets it, with its own errno.
        const int fd = ::open(QFile::encodeName(file.fileName()).constData(), flags, 0600);
        if (fd < 0
            || !file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                          QFileDevice::AutoCloseHandle)) {
            // Read before `::close`, which can change errno. QFile owns the descriptor only after
            // a successful open, hence the close by hand.
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            failure = ModelDownloadError::fileSystem(writeFailure(error));
            // Makes `fetch` remove whatever occupies the path, so that the next attempt does not
            // meet it again.
            discard = true;
            reply.abort();
            return false;
        }
        opened = true;
        return true;
    }

    // What has arrived of a file of `size` bytes, appended; more than that fails the download.
    void take(QNetworkReply &reply, qint64 have, qint64 size,
              const ModelDownloader::Progress &progress)
    {
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Reads even when the data is then dropped: the body of an error page must neither reach
        // the partial file nor stay in the buffer.
        const QByteArray data = reply.readAll();
        if (failure || (status != 200 && status != 206))
            return;
        if (!opened && !open(reply, status, have))
            return;
        // Checked before writing. With 900 of 1000 bytes on disk and 200 arriving, the total of
        // 1100 fails and none of the 200 is written.
        if (offset + data.size() > size) {
            failure = ModelDownloadError::sizeMismatch(offset + data.size(), size);
            reply.abort();
            return;
        }
        // A short write counts as a failure as well, since the offset would no longer match the
        // file.
        if (file.write(data) != data.size()) {
            const int error = errno;
            failure = ModelDownloadError::fileSystem(writeFailure(error));
            discard = true;
            reply.abort();
            return;
        }
        offset += data.size();
        // A resumed download does not begin at zero: with 600 of 1000 bytes present, the next 100
        // report 0.7.
        if (progress)
            progress(double(offset) / double(size));
    }
};

} // namespace

// ---------------------------------------------------------------- errors

ModelDownloadError::ModelDownloadError(Kind kind, QString detail, int status)
    : m_kind(kind), m_detail(std::move(detail)), m_status(status)
{ }

ModelDownloadError ModelDownloadError::unknownModel(QString name)
{
    return ModelDownloadError(Kind::unknownModel, std::move(name));
}

ModelDownloadError ModelDownloadError::insecureAddress(QUrl url)
{
    // `toDisplayString` leaves out a password contained in the address, which matters because this
    // text is shown to the user.
    return ModelDownloadError(Kind::insecureAddress, url.toDisplayString());
}

ModelDownloadError ModelDownloadError::unreachable(QString description)
{
    return ModelDownloadError(Kind::unreachable, std::move(description));
}

ModelDownloadError ModelDownloadError::httpStatus(int status)
{
    // The status is kept as a number because `download` tells server failures, 500 and above, from
    // the rest by it.
    return ModelDownloadError(Kind::httpStatus, {}, status);
}

ModelDownloadError ModelDownloadError::badListing(QString detail)
{
    return ModelDownloadError(Kind::badListing, std::move(detail));
}

ModelDownloadError ModelDownloadError::sizeMismatch(qint64 received, qint64 expected)
{
    return ModelDownloadError(Kind::sizeMismatch,
                              QStringLiteral("%1 of %2 bytes").arg(received).arg(expected));
}

ModelDownloadError ModelDownloadError::hashMismatch()
{
    return ModelDownloadError(Kind::hashMismatch, {});
}

ModelDownloadError ModelDownloadError::fileSystem(QString detail)
{
    return ModelDownloadError(Kind::fileSystem, std::move(detail));
}

ModelDownloadError ModelDownloadError::damagedFile(QString detail)
{
    return ModelDownloadError(Kind::damagedFile, std::move(detail));
}

QString ModelDownloadError::description() const
{
    // There is no default case, so a compiler can warn when a new kind lacks its text; the return
    // after the switch only serves values outside the enum.
    switch (m_kind) {
    case Kind::unknownModel:
        return QStringLiteral("\"%1\" is not one of the offered speech models.").arg(m_detail);
    case Kind::insecureAddress:
        return QStringLiteral("The speech model can only be downloaded over https; the address "
                              "%1 was refused.")
            .arg(m_detail);
    case Kind::unreachable:
        return QStringLiteral("The speech model could not be downloaded: %1").arg(m_detail);
    case Kind::httpStatus:
        return QStringLiteral("The model server answered with HTTP %1.").arg(m_status);
    case Kind::badListing:
        return QStringLiteral("The model server's file list could not be used: %1").arg(m_detail);
    case Kind::sizeMismatch:
        return QStringLiteral("The downloaded speech model has the wrong size (%1).").arg(m_detail);
    case Kind::hashMismatch:
        return QStringLiteral(
            "The downloaded speech model did not match its checksum and was discarded.");
    case Kind::fileSystem:
        return QStringLiteral("The speech model could not be saved: %1").arg(m_detail);
    case Kind::damagedFile:
        return QStringLiteral("The speech model file was damaged (%1) and has been removed, so "
                              "the next start of Parlo or of its self test downloads it again.")
            .arg(m_detail);
    }
    return {};
}

// ---------------------------------------------------------------- downloader

QUrl ModelDownloader::defaultHub()
{
    return QUrl(QStringLiteral("https://huggingface.co"));
}

ModelDownloader::ModelDownloader(std::shared_ptr<QNetworkAccessManager> session, Options options)
    : m_session(std::move(session)), m_options(std::move(options))
{ }

ModelDownloader::ModelDownloader(std::shared_ptr<QNetworkAccessManager> session)
    : ModelDownloader(std::move(session), Options {})
{ }

bool ModelDownloader::mayFetch(const QUrl &url) const
{
    return mayFetchFrom(url, m_options.allowsLoopbackHttp);
}

QString ModelDownloader::partialPath(const QString &target)
{
    // Lies beside the target, so that the final rename stays within one file system, as rename
    // needs.
    return target + QStringLiteral(".download");
}

ModelDownloader::Listed ModelDownloader::readListing(const QByteArray &body,
                                                     const QString &fileName,
                                                     qint64 maximumFileBytes)
{
    // With exceptions turned off, text that is not JSON gives a discarded value, which is no array
    // and fails the next check.
    const Json json = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (!json.is_array())
        throw ModelDownloadError::badListing(QStringLiteral("not a list of files"));
    const std::string wanted = fileName.toStdString();
    for (const Json &entry : json) {
        // A missing path reads as null, which equals no string, so such entries are passed over.
        if (!entry.is_object() || entry.value("path", Json()) != wanted)
            continue;
        const Json lfs = entry.value("lfs", Json());
        if (!lfs.is_object() || !lfs.value("oid", Json()).is_string()
            || !lfs.value("size", Json()).is_number_integer())
            throw ModelDownloadError::badListing(
                QStringLiteral("no size and SHA-256 for %1").arg(fileName));
        Listed listed;
        listed.size = lfs["size"].get<qint64>();
        // Lower case, because `fetch` compares it byte for byte with a lower-case digest.
        listed.sha256 = QByteArray::fromStdString(lfs["oid"].get<std::string>()).toLower();
        // A SHA-256 is 32 bytes, so 64 hex digits. `fromHex` skips characters that are not hex
        // digits, so only a clean value comes back unchanged from the round trip.
        if (listed.sha256.size() != 64
            || QByteArray::fromHex(listed.sha256).toHex() != listed.sha256)
            throw ModelDownloadError::badListing(QStringLiteral("no SHA-256 for %1").arg(fileName));
        // Zero has to be refused here because the progress is divided by this size.
        if (listed.size <= 0 || listed.size > maximumFileBytes)
            throw ModelDownloadError::badListing(
                QStringLiteral("an unusable size for %1").arg(fileName));
        return listed;
    }
    throw ModelDownloadError::badListing(QStringLiteral("%1 is not offered").arg(fileName));
}

QCoro::Task<ModelDownloader::Listed> ModelDownloader::listing(QString fileName, CancelToken cancel)
{
    QUrl url = m_options.hub;
    url.setPath(url.path() + QStringLiteral("/api/models/%1/tree/main").arg(m_options.repository));
    // The redirect guard sees only later addresses, so the first one is checked here.
    if (!mayFetch(url))
        throw ModelDownloadError::insecureAddress(url);
    auto guard = std::make_shared<RedirectGuard>();
    const Async::LaterPtr<QNetworkReply> reply(m_session->get(hubRequest(url, listingTimeoutMs)));
    BoundedReply::boundBuffer(reply.get());
    guardRedirects(reply.get(), m_options.allowsLoopbackHttp, guard);
    // Taken as it arrives and stopped just past the cap, whether or not a length was announced.
    const auto body = std::make_shared<QByteArray>();
    // Asks for at most one byte beyond the cap. At exactly 8 MiB it reads one more if there is
    // one, and that byte triggers the abort. Further calls then return at once.
    const auto take = [reply = reply.get(), body] {
        if (body->size() > maximumListingBytes)
            return;
        *body += reply->read(maximumListingBytes + 1 - body->size());
        if (body->size() > maximumListingBytes)
            reply->abort();
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), take);
    co_await Async::wait(reply.get(), cancel);
    // Collects what arrived after the last `readyRead`.
    take();
    // Tested before the reply's error, since the abort in `take` would otherwise look like a
    // network failure.
    if (body->size() > maximumListingBytes)
        throw ModelDownloadError::badListing(QStringLiteral("the list is too long"));
    throwIfFailed(*reply, *guard);

    co_return readListing(*body, fileName, m_options.maximumFileBytes);
}

QCoro::Task<QString> ModelDownloader::download(QString fileName, QString folder, Progress progress,
                                               CancelToken cancel)
{
    if (!isPlainModelFileName(fileName))
        throw ModelDownloadError::unknownModel(fileName);
    const QString target = QDir(folder).filePath(fileName);

    Listed listed;
    try {
        // The listing is asked for even when the file exists, because the listed size decides
        // whether that file is current.
        listed = co_await listing(fileName, cancel);
    } catch (const ModelDownloadError &failure) {
        // Offline, or the hub is down: a file already in place is used as it is.
        const bool hubAway = failure.kind() == ModelDownloadError::Kind::unreachable
            || (failure.kind() == ModelDownloadError::Kind::httpStatus && failure.status() >= 500);
        if (hubAway && QFileInfo(target).isFile())
            co_return target;
        // Other failures, such as a 404 or a bad listing, reach the caller even when a file is in
        // place.
        throw;
    }
    const QFileInfo present(target);
    // Size alone decides here; the checksum is computed only for a new download.
    if (present.isFile() && present.size() == listed.size)
        co_return target;

    if (!Files::ensureFolder(folder))
        throw ModelDownloadError::fileSystem(QStringLiteral("cannot create %1").arg(folder));
    co_await fetch(fileName, target, listed, std::move(progress), cancel);
    co_return target;
}

QCoro::Task<> ModelDownloader::fetch(QString fileName, QString target, Listed listed,
                                     Progress progress, CancelToken cancel)
{
    const QString partial = partialPath(target);
    qint64 have = QFileInfo(partial).isFile() ? QFileInfo(partial).size() : 0;
    // Nothing remains to be asked for: with 1000 of 1000 bytes present, a range from byte 1000
    // would begin past the end. The download starts over instead.
    if (have >= listed.size) {
        QFile::remove(partial);
        have = 0;
    }

    QUrl url = m_options.hub;
    url.setPath(url.path()
                + QStringLiteral("/%1/resolve/main/%2").arg(m_options.repository, fileName));
    if (!mayFetch(url))
        throw ModelDownloadError::insecureAddress(url);
    QNetworkRequest request = hubRequest(url, m_options.stallTimeoutMs);
    // Byte positions count from 0, so with 600 bytes present the first missing one is number 600
    // and the header says "bytes=600-".
    if (have > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(have) + "-");

    auto stream = std::make_shared<PartialFile>();
    stream->file.setFileName(partial);
    auto guard = std::make_shared<RedirectGuard>();
    const Async::LaterPtr<QNetworkReply> reply(m_session->get(request));
    BoundedReply::boundBuffer(reply.get());
    guardRedirects(reply.get(), m_options.allowsLoopbackHttp, guard);
    // The handler shares ownership of the stream and copies `have`, the size from before the
    // request, which `open` compares with the server's answer.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(),
                     [reply = reply.get(), stream, have, size = listed.size, progress] {
                         stream->take(*reply, have, size, progress);
                     });

    co_await Async::wait(reply.get(), cancel);
    // Nothing is written after the end; the file is closed here on every path. The cause of a
    // failed flush is taken before closing, which would replace it.
    const bool flushed
        = !stream->opened || (stream->file.flush() && ::fsync(stream->file.handle()) == 0);
    const QString flushFailure = flushed ? QString() : writeFailure(errno);
    stream->file.close();
    if (guard->refused)
        throw ModelDownloadError::insecureAddress(*guard->refused);
    // Looked at before the reply's error, which after an abort by `PartialFile` would hide the
    // real cause.
    if (stream->failure) {
        // Here a size mismatch means that more arrived than was listed, so the part on disk does
        // not belong to the listed file and is not resumed.
        if (stream->discard || stream->failure->kind() == ModelDownloadError::Kind::sizeMismatch)
            QFile::remove(partial);
        throw *stream->failure;
    }
    throwIfFailed(*reply, *guard); // what arrived stays in the partial file for the next attempt
    // The answer was a success, but no body was written; `have` is still what lies on disk.
    if (!stream->opened)
        throw ModelDownloadError::sizeMismatch(have, listed.size);
    // The data has to be on disk before the rename, or a power failure could leave the final name
    // on an incomplete file.
    if (!flushed) {
        QFile::remove(partial);
        throw ModelDownloadError::fileSystem(flushFailure);
    }
    // `take` refuses any excess, so the file can only be too short here. It stays for the next
    // attempt to resume.
    if (stream->offset != listed.size)
        throw ModelDownloadError::sizeMismatch(stream->offset, listed.size);

    // Named, not a temporary inside co_await: this compiler destroys such temporaries twice.
    const auto hash = [partial] { return sha256OfFile(partial); };
    QCoro::Task<QByteArray> hashing
        = Async::run(Async::pool(QStringLiteral("model-files")), hash, cancel);
    const QByteArray sha256 = co_await std::move(hashing);
    // Covers the whole file, so parts kept from earlier attempts are checked too. A mismatch
    // cannot be mended by resuming, hence the removal.
    if (sha256 != listed.sha256) {
        QFile::remove(partial);
        throw ModelDownloadError::hashMismatch();
    }
    // rename(2) replaces atomically: readers see the old file or the whole new one.
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData())
        != 0)
        throw ModelDownloadError::fileSystem(QStringLiteral("cannot rename the downloaded file"));
}
