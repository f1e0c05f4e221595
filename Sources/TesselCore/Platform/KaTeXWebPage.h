#pragma once

// Local web pages that run KaTeX: the head fragment that loads it, a writable copy of its files
// in the caches folder, and loading a page written next to that copy.

#include <QString>
#include <QUrl>
#include <optional>

class QWebEnginePage;
class QWebEngineView;

namespace KaTeXWebPage {

// Loads KaTeX's stylesheet and script, both relative to the page.
extern const QString head;

// The cache copy of the KaTeX files ($XDG_CACHE_HOME/Parlo/katex-<version>), made on first use
// and remembered for the process; nothing when it cannot be made. Safe from any thread.
std::optional<QString> folder();

// Writes the page into the cache copy and starts loading it, with access to that folder only.
// The page file is removed 5 seconds later. Nothing happens when the copy cannot be made.
// Main thread only.
void load(const QString &html, QWebEnginePage *into);
void load(const QString &html, QWebEngineView *into);
// The same with a folder the caller has already prepared; gives the page's address, or nothing
// when the page could not be written.
std::optional<QUrl> load(const QString &html, QWebEnginePage *into, const QString &folder);
// The two halves of that load: writing the page into the folder (any thread), and loading it
// with access to that folder only (main thread), removed 5 seconds later.
std::optional<QUrl> write(const QString &html, const QString &folder);
void open(const QUrl &url, QWebEnginePage *into, const QString &folder);

// The resources' "katex" folder.
QString resourceFolder();
// The version text that names the copy: "VERSION" trimmed, or "unknown".
QString version(const QString &resourceFolder);
// Makes (or finds complete) the copy of `resourceFolder` under `cachesFolder`/Parlo; nothing
// when the resources are missing or the copy fails. Remembers nothing.
std::optional<QString> prepare(const QString &resourceFolder, const QString &cachesFolder);

} // namespace KaTeXWebPage
