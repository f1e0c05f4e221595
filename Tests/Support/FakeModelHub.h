#pragma once

// A model hub on 127.0.0.1: the file list of the repository "ggerganov/whisper.cpp" with each
// file's size and SHA-256, and the files themselves, with Range requests answered by 206.
// Answers scripted with enqueue (FakeHttpServer) go first.

#include "FakeHttpServer.h"

#include "Speech/ModelDownloader.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

class FakeModelHub : public FakeHttpServer
{
public:
    FakeModelHub();

    static QString listingPath(); // "/api/models/ggerganov/whisper.cpp/tree/main"
    static QString filePath(const QString &name); // "/ggerganov/whisper.cpp/resolve/main/<name>"

    // Offers a file; the list gives its real SHA-256 unless `listedSha256` says otherwise.
    void addFile(const QString &name, QByteArray content,
                 std::optional<QByteArray> listedSha256 = std::nullopt);

    // Downloader options that reach this hub (loopback http allowed).
    ModelDownloader::Options options() const;

private:
    struct File
    {
        QByteArray content;
        QByteArray sha256;
    };
    QMap<QString, File> m_files;
};
