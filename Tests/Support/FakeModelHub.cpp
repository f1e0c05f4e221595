/*
 * Serves a file listing and the file contents from one in-memory map, so the size and hash a
 * downloader reads in the list come from the same entry as the bytes it fetches afterwards. Files
 * added with addFile show up in the next answer, because the handler reads the map anew for each
 * request.
 */
#include "FakeModelHub.h"

#include "Support/Json.h"

#include <QCryptographicHash>

FakeModelHub::FakeModelHub()
{
    setHandler([this](const Received &request) -> Answer {
        if (request.path == listingPath()) {
            Json entries = Json::array();
            for (auto file = m_files.constBegin(); file != m_files.constEnd(); ++file) {
                const qint64 size = file->content.size();
                entries.push_back(Json {
                    {"type", "file"},
                    {"path", file.key().toStdString()},
                    {"size", size},
                    {"oid", "0123456789abcdef0123456789abcdef01234567"},
                    {"lfs",
                     {{"oid", file->sha256.toStdString()}, {"size", size}, {"pointerSize", 134}}}});
            }
            return json(200, entries);
        }
        const QString prefix = filePath({});
        // An unrelated path is cut at the same length, so this lookup counts only together with
        // the prefix test below.
        const auto file = m_files.constFind(request.path.mid(prefix.size()));
        if (!request.path.startsWith(prefix) || file == m_files.constEnd())
            return respond(404, "Entry not found", "text/plain");
        const QByteArray range = request.header("Range");
        if (range.startsWith("bytes=") && range.endsWith("-")) {
            // "bytes=100-" has 10 characters, so 3 are taken after the first 6, giving 100. For a
            // file of 250 bytes the answer holds bytes 100 to 249 under "bytes 100-249/250". A
            // range with an end, such as "bytes=0-99", gets the whole file with 200.
            const qint64 from = range.mid(6, range.size() - 7).toLongLong();
            const qint64 size = file->content.size();
            Answer partial = respond(206, file->content.mid(from), "application/octet-stream");
            partial.headers.append({"Content-Range",
                                    "bytes " + QByteArray::number(from) + "-"
                                        + QByteArray::number(size - 1) + "/"
                                        + QByteArray::number(size)});
            return partial;
        }
        return respond(200, file->content, "application/octet-stream");
    });
}

QString FakeModelHub::listingPath()
{
    return QStringLiteral("/api/models/ggerganov/whisper.cpp/tree/main");
}

QString FakeModelHub::filePath(const QString &name)
{
    return QStringLiteral("/ggerganov/whisper.cpp/resolve/main/") + name;
}

void FakeModelHub::addFile(const QString &name, QByteArray content,
                           std::optional<QByteArray> listedSha256)
{
    // The hash is computed before the content is moved into the map below.
    const QByteArray sha256 = listedSha256.value_or(
        QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    m_files.insert(name, File {std::move(content), sha256});
}

ModelDownloader::Options FakeModelHub::options() const
{
    ModelDownloader::Options options;
    options.hub = url();
    options.allowsLoopbackHttp = true;
    return options;
}
