#pragma once

// Fetches the Whisper model files of one model-hub repository: the hub's file list gives each
// file's size and SHA-256; a file comes down with progress into a temporary file beside its
// place, resumes with a Range request where the server allows, and is renamed into place only
// after its size and SHA-256 match. Only https is used, redirects included, and no token is
// sent. Lives on the thread of its network session (the main thread); one download of a file at
// a time is the caller's business (WhisperTranscriber loads single-flight).

#include "Support/Async.h"
#include "Support/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;

class ModelDownloadError : public TesselError
{
public:
    enum class Kind {
        unknownModel, // a name outside the offered variants
        insecureAddress, // not https (redirects included)
        unreachable, // no complete answer: connection, time-out, body cut off
        httpStatus, // the server refused
        badListing, // the file list cannot be read or lacks the file's size or SHA-256
        sizeMismatch,
        hashMismatch,
        fileSystem,
        damagedFile, // downloaded, but the recogniser cannot read it
    };

    static ModelDownloadError unknownModel(QString name);
    static ModelDownloadError insecureAddress(QUrl url);
    static ModelDownloadError unreachable(QString description);
    static ModelDownloadError httpStatus(int status);
    static ModelDownloadError badListing(QString detail);
    static ModelDownloadError sizeMismatch(qint64 received, qint64 expected);
    static ModelDownloadError hashMismatch();
    static ModelDownloadError fileSystem(QString detail);
    static ModelDownloadError damagedFile(QString detail);

    Kind kind() const { return m_kind; }
    int status() const { return m_status; } // `httpStatus` only
    QString detail() const { return m_detail; }
    QString description() const override;

private:
    ModelDownloadError(Kind kind, QString detail, int status = 0);

    Kind m_kind;
    QString m_detail;
    int m_status;
};

class ModelDownloader
{
public:
    // Fraction 0...1 of the file received, called on the session's thread.
    using Progress = std::function<void(double)>;

    struct Options
    {
        QUrl hub = defaultHub();
        QString repository = QStringLiteral("ggerganov/whisper.cpp");
        // Plain http to 127.0.0.1/localhost, for fake hubs in tests; never set in the product.
        bool allowsLoopbackHttp = false;
        int stallTimeoutMs = 60'000; // a transfer that receives nothing this long fails
        qint64 maximumFileBytes = qint64(8) << 30;
    };

    static QUrl defaultHub(); // https://huggingface.co

    ModelDownloader(std::shared_ptr<QNetworkAccessManager> session, Options options);
    explicit ModelDownloader(std::shared_ptr<QNetworkAccessManager> session);

    // Makes `folder`/`fileName` a verified copy of the repository's file and gives its path. A
    // file already there with the listed size is kept; when the hub cannot be reached, a file
    // already there is used as it is. `fileName` must be a plain "ggml-….bin" name. Fails with
    // ModelDownloadError or Cancelled; a partial download stays beside the target for resuming.
    QCoro::Task<QString> download(QString fileName, QString folder, Progress progress,
                                  CancelToken cancel);

    // Whether a request to `url` may go out: https, or loopback http when the options allow it.
    bool mayFetch(const QUrl &url) const;

    // The temporary file a download of `target` writes into.
    static QString partialPath(const QString &target);

    // What the hub's file list says of one file.
    struct Listed
    {
        qint64 size = 0;
        QByteArray sha256; // 64 lower-case hexadecimal digits
    };
    // Reads `fileName`'s size and SHA-256 from the hub's file list (a JSON array of entries);
    // throws ModelDownloadError::badListing when the list is not one, or lacks or garbles them.
    static Listed readListing(const QByteArray &body, const QString &fileName,
                              qint64 maximumFileBytes);

private:
    QCoro::Task<Listed> listing(QString fileName, CancelToken cancel);
    QCoro::Task<> fetch(QString fileName, QString target, Listed listed, Progress progress,
                        CancelToken cancel);

    std::shared_ptr<QNetworkAccessManager> m_session;
    Options m_options;
};
