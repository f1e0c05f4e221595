/*
 * Gives a web page KaTeX from disk: the resource files are copied into a versioned caches folder,
 * a page is written beside them so that its relative links resolve, and it is then loaded with its
 * requests confined to that folder. load() runs the steps in order, folder(), write() and open();
 * folder() remembers the path that prepare() made, under a lock shared by its callers. A failed
 * copy or write ends the load without an error.
 */
#include "KaTeXWebPage.h"

#include "Support/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <mutex>

namespace KaTeXWebPage {

const QString head = QStringLiteral(
    R"(<link rel="stylesheet" href="katex.min.css"><script src="katex.min.js"></script>)");

namespace {

constexpr int pageLifetimeMs = 5000;
const QString completeMarker = QStringLiteral("katex.min.js");

// Pages may read the KaTeX copy and nothing else: no other files, no network.
class FolderOnlyInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    // The trailing slash matters: with "/c/katex-1/" as the prefix, a file in "/c/katex-10" does
    // not match.
    FolderOnlyInterceptor(const QString &folder, QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent), m_prefix(QDir::cleanPath(folder) + u'/')
    { }
    void setFolder(const QString &folder) { m_prefix = QDir::cleanPath(folder) + u'/'; }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        // A data address carries its content in itself, so nothing is fetched.
        if (url.scheme() == u"data")
            return;
        // Cleaned before the comparison, so "/c/katex-1/../x" counts as "/c/x" and is blocked.
        const bool inside
            = url.isLocalFile() && QDir::cleanPath(url.toLocalFile()).startsWith(m_prefix);
        if (!inside)
            info.block(true);
    }

private:
    QString m_prefix;
};

// Stops at the first failure and leaves what it has copied so far; prepare() removes it.
bool copyFolder(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QFile::setPermissions(to, Files::privateFolder);
    const QDir source(from);
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        const QString target = to + u'/' + source.relativeFilePath(entry.filePath());
        if (entry.isDir()) {
            if (!QDir().mkpath(target))
                return false;
            QFile::setPermissions(target, Files::privateFolder);
        } else {
            if (!QFile::copy(entry.filePath(), target))
                return false;
            // Copies out of the resources are read-only; later removal and rewrites need write.
            QFile::setPermissions(target, Files::privateFile);
        }
    }
    return true;
}

void removeEntry(const QString &path)
{
    const QFileInfo info(path);
    // isDir() follows links, so a link to a folder is told apart and removed itself, leaving the
    // folder it points to alone.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

} // namespace

QString resourceFolder()
{
    return QStringLiteral(":/TesselCore/katex");
}

QString version(const QString &resourceFolder)
{
    const std::optional<QByteArray> bytes
        = Files::read(resourceFolder + QStringLiteral("/VERSION"));
    if (!bytes)
        return QStringLiteral("unknown");
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoding happens when the QString is built, so hasError() is asked only afterwards.
    const QString text = QString(decoder(*bytes)).trimmed();
    if (decoder.hasError())
        return QStringLiteral("unknown");
    // The version names a folder: it must not lead anywhere else.
    if (text.contains(u'/') || text.contains(QChar(0)) || text == u"." || text == u"..")
        return QStringLiteral("unknown");
    return text;
}

std::optional<QString> prepare(const QString &resourceFolder, const QString &cachesFolder)
{
    if (!QFileInfo(resourceFolder).isDir())
        return std::nullopt;
    const QString parent = cachesFolder + QStringLiteral("/Parlo");
    const QString destination = parent + QStringLiteral("/katex-") + version(resourceFolder);
    if (QFileInfo::exists(destination + u'/' + completeMarker))
        return destination;

    // A destination without the marker is a leftover; with files in it, it would make the rename
    // below fail.
    removeEntry(destination);
    Files::ensureFolder(parent);
    // Copy beside the destination and rename, so that a copy that holds "katex.min.js" is whole.
    const QString partial = destination + QStringLiteral(".partial-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!copyFolder(resourceFolder, partial)) {
        removeEntry(partial);
        return std::nullopt;
    }
    if (!QDir().rename(partial, destination)) {
        removeEntry(partial);
        // Another process may have finished the same copy first.
        if (QFileInfo::exists(destination + u'/' + completeMarker))
            return destination;
        return std::nullopt;
    }
    return destination;
}

// The lock is held through the copy, so a second thread waits for it instead of making its own. A
// failure is not remembered: the next call tries again.
std::optional<QString> folder()
{
    static std::mutex lock;
    static std::optional<QString> prepared;
    const std::lock_guard guard(lock);
    if (!prepared)
        prepared = prepare(resourceFolder(), Files::cachesFolder());
    return prepared;
}

std::optional<QUrl> write(const QString &html, const QString &folder)
{
    // A fresh name per page keeps pages that load at the same time from overwriting each other.
    const QString page = folder + QStringLiteral("/page-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".html");
    if (!Files::writeAtomically(page, html.toUtf8()))
        return std::nullopt;
    return QUrl::fromLocalFile(page);
}

void open(const QUrl &url, QWebEnginePage *into, const QString &folder)
{
    if (auto *interceptor
        = into->findChild<FolderOnlyInterceptor *>(QString(), Qt::FindDirectChildrenOnly))
        interceptor->setFolder(folder);
    else
        into->setUrlRequestInterceptor(new FolderOnlyInterceptor(folder, into));
    // Starts after the interceptor is set, so the page's own requests already pass through it.
    into->load(url);
    // Tied to the application and holding just the path, so the file is removed even when the page
    // object is gone by then.
    QTimer::singleShot(pageLifetimeMs, Qt::PreciseTimer, QCoreApplication::instance(),
                       [page = url.toLocalFile()] { QFile::remove(page); });
}

std::optional<QUrl> load(const QString &html, QWebEnginePage *into, const QString &folder)
{
    const std::optional<QUrl> url = write(html, folder);
    if (url)
        open(*url, into, folder);
    return url;
}

void load(const QString &html, QWebEnginePage *into)
{
    if (const std::optional<QString> prepared = folder())
        load(html, into, *prepared);
}

void load(const QString &html, QWebEngineView *into)
{
    load(html, into->page());
}

} // namespace KaTeXWebPage
