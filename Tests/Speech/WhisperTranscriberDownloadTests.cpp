// The model downloader against a hub on 127.0.0.1: listing, progress, resume, checks, refusals.
#include "Speech/ModelDownloader.h"

#include "Support/AsyncTesting.h"
#include "Support/FakeModelHub.h"
#include "Support/LoopbackNetworkAccessManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using AsyncTesting::observe;
using AsyncTesting::runUntil;

namespace {

const QString fileName = QStringLiteral("ggml-tiny.en.bin");

// Repeatable filler made of letters. The i / 13 term shifts the pattern as it goes: byte 0 is 'a'
// but byte 26 is 'c', so data joined at the wrong offset does not match.
QByteArray content(int size, char seed = 'a')
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + (i * 7 + i / 13) % 26);
    return bytes;
}

// An unreadable file gives an empty array, which no comparison with real content accepts.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives each test its own folder, hub and session. The tests build the downloader themselves
// because some change its options.
class ModelDownloaderTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    FakeModelHub hub;
    std::shared_ptr<LoopbackNetworkAccessManager> session = LoopbackNetworkAccessManager::make();

    QString target() const { return QDir(folder.path()).filePath(fileName); }

    // Runs one download of the standard file to its end. Progress is collected only if a vector is
    // given. A timeout is recorded as a failure and the outcome is returned unfinished.
    std::shared_ptr<AsyncTesting::Outcome<QString>>
    download(ModelDownloader &downloader, std::vector<double> *progress = nullptr,
             CancelToken cancel = {})
    {
        auto outcome = observe(downloader.download(
            fileName, folder.path(),
            [progress](double fraction) {
                if (progress)
                    progress->push_back(fraction);
            },
            cancel));
        EXPECT_TRUE(runUntil([&] { return outcome->ended; }));
        return outcome;
    }

    // Rethrows the stored failure to read its kind, so it is meant for outcomes that failed.
    // Another type of error is recorded as a test failure, and the value returned then is only a
    // filler.
    ModelDownloadError::Kind failureKind(const AsyncTesting::Outcome<QString> &outcome)
    {
        try {
            std::rethrow_exception(outcome.failure);
        } catch (const ModelDownloadError &error) {
            return error.kind();
        } catch (...) {
            ADD_FAILURE() << outcome.failureText().toStdString();
        }
        return ModelDownloadError::Kind::fileSystem;
    }
};

TEST_F(ModelDownloaderTest, DownloadsChecksAndRenamesIntoPlaceWithProgressAndNoToken)
{
    const QByteArray bytes = content(300'000);
    hub.addFile(fileName, bytes);
    ModelDownloader downloader(session, hub.options());
    std::vector<double> progress;
    const auto outcome = download(downloader, &progress);

    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    EXPECT_EQ(*outcome->value, target());
    EXPECT_EQ(readAll(target()), bytes);
    // The partial file is renamed to the target, so it must be gone.
    EXPECT_FALSE(QFile::exists(ModelDownloader::partialPath(target())));
    ASSERT_FALSE(progress.empty());
    // Progress may repeat a value but must not go backwards.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    for (const auto &request : hub.received())
        EXPECT_FALSE(request.hasHeader("Authorization")) << request.path.toStdString();

    // Already in place with the listed size: only the list is asked again.
    const auto again = download(downloader);
    ASSERT_TRUE(again->succeeded());
    // The count still stands at one from the first download, while the list has now been asked for
    // twice.
    EXPECT_EQ(hub.received(FakeModelHub::filePath(fileName)).size(), 1u);
    EXPECT_EQ(hub.received(FakeModelHub::listingPath()).size(), 2u);
}

TEST_F(ModelDownloaderTest, AFileTheHubDoesNotHaveIsA404AndLeavesNothing)
{
    hub.addFile(fileName, content(1000));
    // A queued answer is used once, ahead of the added file. The file stays in the list, so the
    // 404 comes from the file request and not from the lookup.
    hub.enqueue(FakeModelHub::filePath(fileName), FakeHttpServer::respond(404, "Entry not found"));
    ModelDownloader downloader(session, hub.options());
    const auto outcome = download(downloader);

    ASSERT_EQ(failureKind(*outcome), ModelDownloadError::Kind::httpStatus);
    EXPECT_EQ(outcome->failureText(), QStringLiteral("The model server answered with HTTP 404."));
    EXPECT_FALSE(QFile::exists(target()));
}

TEST_F(ModelDownloaderTest, ATruncatedBodyFailsKeepsWhatCameAndResumesWithRange)
{
    // The fake's cut-off answer claims 1000 bytes and sends the first five, '{"cut'.
    const QByteArray bytes = "{\"cut" + content(995);
    // The real file starts with the same five bytes, so that those kept from the cut answer fit
    // the rest.
    hub.addFile(fileName, bytes);
    hub.enqueue(FakeModelHub::filePath(fileName), FakeHttpServer::dropConnection());
    ModelDownloader downloader(session, hub.options());

    const auto cut = download(downloader);
    ASSERT_EQ(failureKind(*cut), ModelDownloadError::Kind::unreachable);
    EXPECT_FALSE(QFile::exists(target()));
    EXPECT_EQ(readAll(ModelDownloader::partialPath(target())), QByteArray("{\"cut"));

    const auto resumed = download(downloader);
    ASSERT_TRUE(resumed->succeeded()) << resumed->failureText().toStdString();
    const auto requests = hub.received(FakeModelHub::filePath(fileName));
    ASSERT_EQ(requests.size(), 2u);
    // Five bytes, 0 to 4, are on disk, so the request starts at 5.
    EXPECT_EQ(requests[1].header("Range"), QByteArray("bytes=5-"));
    // The 5 kept bytes and the 995 fetched ones must join without a gap or overlap.
    EXPECT_EQ(readAll(target()), bytes);
}

TEST_F(ModelDownloaderTest, AWrongHashDiscardsTheDownload)
{
    // The listed hash is replaced by one the content does not have. The size is right, so only the
    // hash check can refuse it.
    hub.addFile(fileName, content(5000), QByteArray(64, 'c'));
    ModelDownloader downloader(session, hub.options());
    const auto outcome = download(downloader);

    ASSERT_EQ(failureKind(*outcome), ModelDownloadError::Kind::hashMismatch);
    EXPECT_FALSE(QFile::exists(target()));
    // Unlike after a cut connection, the partial file is dropped: its bytes are wrong, and
    // resuming would build on them.
    EXPECT_FALSE(QFile::exists(ModelDownloader::partialPath(target())));
}

TEST_F(ModelDownloaderTest, ABodyLongerThanListedIsRefusedAndDiscarded)
{
    hub.addFile(fileName, content(5000));
    // The list says 5000 bytes and the answer carries 9000, so the size check refuses it.
    hub.enqueue(FakeModelHub::filePath(fileName), FakeHttpServer::respond(200, content(9000)));
    ModelDownloader downloader(session, hub.options());
    const auto outcome = download(downloader);

    ASSERT_EQ(failureKind(*outcome), ModelDownloadError::Kind::sizeMismatch);
    EXPECT_FALSE(QFile::exists(target()));
    EXPECT_FALSE(QFile::exists(ModelDownloader::partialPath(target())));
}

// Answers without a length are stopped as they arrive: the file list at its cap, the file at its
// listed size.
TEST_F(ModelDownloaderTest, ChunkedAnswersStopAtTheirCapWhileReading)
{
    constexpr qint64 offered = 1024LL * 1024 * 1024;
    hub.addFile(fileName, content(5000));
    hub.enqueue(FakeModelHub::listingPath(), FakeHttpServer::chunkedFlood(offered));
    ModelDownloader downloader(session, hub.options());
    const auto listing = download(downloader);
    ASSERT_EQ(failureKind(*listing), ModelDownloadError::Kind::badListing);
    // Far more was on offer than can be in flight, so staying under this limit shows that reading
    // stopped early and the body was not taken in full.
    EXPECT_LT(hub.bodyBytesSent(), FakeHttpServer::floodInFlight);

    // The counter runs on across requests, so the second flood is measured from here.
    const qint64 sent = hub.bodyBytesSent();
    // The queued list answer is used up, so this download gets the normal list and reaches the
    // file.
    hub.enqueue(FakeModelHub::filePath(fileName), FakeHttpServer::chunkedFlood(offered));
    const auto file = download(downloader);
    ASSERT_EQ(failureKind(*file), ModelDownloadError::Kind::sizeMismatch);
    EXPECT_LT(hub.bodyBytesSent() - sent, FakeHttpServer::floodInFlight);
    EXPECT_FALSE(QFile::exists(ModelDownloader::partialPath(target())));
}

TEST_F(ModelDownloaderTest, ABodyThatNeverComesEndsWhenCancelled)
{
    hub.addFile(fileName, content(1000));
    hub.enqueue(FakeModelHub::filePath(fileName), FakeHttpServer::hang());
    ModelDownloader downloader(session, hub.options());
    CancelSource cancel;
    // Started without the helper, which would wait for an end that comes only after cancelling.
    auto outcome = observe(downloader.download(fileName, folder.path(), {}, cancel.token()));
    // Waits until the server holds the request, so that the cancellation hits a download under
    // way.
    ASSERT_TRUE(runUntil([&] { return hub.hanging() == 1; }));
    EXPECT_FALSE(outcome->ended);

    cancel.cancel();
    ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
    EXPECT_FALSE(QFile::exists(target()));
}

TEST_F(ModelDownloaderTest, ARedirectToPlainHttpOnAnotherHostIsRefusedBeforeAnyRequest)
{
    FakeHttpServer elsewhere;
    // This server would answer any request, so an empty log shows that the redirect was refused
    // before contact was made.
    elsewhere.setFallback(FakeHttpServer::respond(200, content(1000)));
    // Leads the made-up host name to the local server, where a request to it would be noticed.
    session->route(QStringLiteral("cdn.example.test"), elsewhere.url());
    hub.addFile(fileName, content(1000));
    hub.enqueue(FakeModelHub::filePath(fileName),
                FakeHttpServer::redirect(
                    302, QUrl(QStringLiteral("http://cdn.example.test/files/ggml-tiny.en.bin"))));
    ModelDownloader downloader(session, hub.options());
    const auto outcome = download(downloader);

    ASSERT_EQ(failureKind(*outcome), ModelDownloadError::Kind::insecureAddress);
    EXPECT_TRUE(elsewhere.received().empty());
    EXPECT_FALSE(QFile::exists(target()));
}

TEST_F(ModelDownloaderTest, ARedirectToAnAllowedAddressIsFollowed)
{
    const QByteArray bytes = content(2000);
    hub.addFile(fileName, bytes);
    // The same bytes under another name, because the result is still checked against the list
    // entry of the requested file.
    hub.addFile(QStringLiteral("ggml-elsewhere.bin"), bytes);
    hub.enqueue(FakeModelHub::filePath(fileName),
                FakeHttpServer::redirect(
                    302, hub.url().resolved(FakeModelHub::filePath("ggml-elsewhere.bin"))));
    ModelDownloader downloader(session, hub.options());
    const auto outcome = download(downloader);

    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    // The file is saved under the requested name, not under the one it was redirected to.
    EXPECT_EQ(readAll(target()), bytes);
}

TEST_F(ModelDownloaderTest, PlainHttpIsRefusedUnlessLoopbackIsAllowedExplicitly)
{
    hub.addFile(fileName, content(1000));
    ModelDownloader::Options options = hub.options();
    // Everything else stays as in the other tests, so this switch alone causes the refusal.
    options.allowsLoopbackHttp = false;
    ModelDownloader downloader(session, options);
    const auto outcome = download(downloader);

    ASSERT_EQ(failureKind(*outcome), ModelDownloadError::Kind::insecureAddress);
    // Even the list is not asked for.
    EXPECT_TRUE(hub.received().empty());
    EXPECT_TRUE(downloader.mayFetch(QUrl(QStringLiteral("https://huggingface.co/x"))));
    // The loopback allowance covers this machine only; plain http to another host is refused even
    // with it.
    EXPECT_FALSE(ModelDownloader(session, hub.options())
                     .mayFetch(QUrl(QStringLiteral("http://cdn.example.test/x"))));
}

TEST_F(ModelDownloaderTest, OnlyPlainModelFileNamesAreFetched)
{
    ModelDownloader downloader(session, hub.options());
    // Two names climb out of the folder, one at the start and one in the middle. The third has no
    // path but lacks the "ggml-" start and ".bin" ending.
    for (const QString &name : {QStringLiteral("../ggml-tiny.en.bin"),
                                QStringLiteral("ggml-a/../../b.bin"), QStringLiteral("tiny.en")}) {
        auto outcome = observe(downloader.download(name, folder.path(), {}, {}));
        ASSERT_TRUE(runUntil([&] { return outcome->ended; }));
        EXPECT_EQ(failureKind(*outcome), ModelDownloadError::Kind::unknownModel)
            << name.toStdString();
    }
    // The name is checked before anything is sent.
    EXPECT_TRUE(hub.received().empty());
}

TEST_F(ModelDownloaderTest, AFileAlreadyInPlaceServesWhenTheHubIsDown)
{
    QFile file(target());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content(100));
    file.close();
    // Without a list there is no size to compare with, so the file in place is accepted as it is.
    hub.enqueue(FakeModelHub::listingPath(), FakeHttpServer::respond(503, "down"));
    ModelDownloader downloader(session, hub.options());
    const auto outcome = download(downloader);
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    EXPECT_EQ(*outcome->value, target());
}

TEST_F(ModelDownloaderTest, AFullDiskNamesTheCauseAndLeavesNoPartialFile)
{
    hub.addFile(fileName, content(5000));
    // Every write to /dev/full fails as a full disk does.
    const QString partial = ModelDownloader::partialPath(target());
    // The download writes through this link, so its first write to disk fails.
    ASSERT_EQ(::symlink("/dev/full", QFile::encodeName(partial).constData()), 0);
    ModelDownloader downloader(session, hub.options());
    const auto outcome = download(downloader);

    ASSERT_EQ(failureKind(*outcome), ModelDownloadError::Kind::fileSystem);
    EXPECT_EQ(outcome->failureText(),
              QStringLiteral("The speech model could not be saved: no space left on the disk"));
    // exists() follows links and looks at their target, so the link itself needs its own check.
    EXPECT_FALSE(QFileInfo(partial).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(partial));
    EXPECT_FALSE(QFile::exists(target()));
}

TEST_F(ModelDownloaderTest, AFifoInPlaceOfThePartialFileFailsWithoutWaiting)
{
    hub.addFile(fileName, content(5000));
    const QString partial = ModelDownloader::partialPath(target());
    // Opening a FIFO for writing normally blocks until a reader appears, and none ever does here.
    // The download has to fail instead of hanging.
    ASSERT_EQ(::mkfifo(QFile::encodeName(partial).constData(), 0600), 0);
    ModelDownloader downloader(session, hub.options());
    const auto outcome = download(downloader);
    ASSERT_EQ(failureKind(*outcome), ModelDownloadError::Kind::fileSystem);
    EXPECT_FALSE(QFileInfo::exists(partial));

    // The FIFO was removed with the failure, so a second attempt can create a regular partial file
    // and succeed.
    const auto again = download(downloader);
    ASSERT_TRUE(again->succeeded()) << again->failureText().toStdString();
    EXPECT_EQ(readAll(target()), content(5000));
}

TEST_F(ModelDownloaderTest, ARedirectToAFileIsReportedAsARefusedAddress)
{
    hub.addFile(fileName, content(1000));
    ModelDownloader downloader(session, hub.options());

    hub.enqueue(FakeModelHub::filePath(fileName),
                FakeHttpServer::redirect(302, QUrl(QStringLiteral("file:///etc/passwd"))));
    const auto toFile = download(downloader);
    ASSERT_EQ(failureKind(*toFile), ModelDownloadError::Kind::insecureAddress);
    // The message names the refused address, so the cause can be seen.
    EXPECT_TRUE(toFile->failureText().contains(QStringLiteral("file:///etc/passwd")))
        << toFile->failureText().toStdString();
}

TEST_F(ModelDownloaderTest, ARedirectLoopIsReportedAsSuch)
{
    hub.addFile(fileName, content(1000));
    ModelDownloader downloader(session, hub.options());
    // The file's address sends the downloader back to itself, again and again.
    for (int i = 0; i < 20; ++i)
        hub.enqueue(
            FakeModelHub::filePath(fileName),
            FakeHttpServer::redirect(302, hub.url().resolved(FakeModelHub::filePath(fileName))));
    // Each hop uses up one queued redirect. If more than 20 were followed, the queue would run
    // dry, the real file would be served and the test would fail.
    const auto loop = download(downloader);
    ASSERT_EQ(failureKind(*loop), ModelDownloadError::Kind::unreachable)
        << loop->failureText().toStdString();
    EXPECT_EQ(loop->failureText(),
              QStringLiteral("The speech model could not be downloaded: the "
                             "server redirected too many times"));
    EXPECT_FALSE(QFile::exists(target()));
}

TEST_F(ModelDownloaderTest, AResumeAtTheWrongPlaceDropsThePartialSoTheNextAttemptStartsOver)
{
    const QByteArray bytes = "{\"cut" + content(995);
    hub.addFile(fileName, bytes);
    hub.enqueue(FakeModelHub::filePath(fileName), FakeHttpServer::dropConnection());
    ModelDownloader downloader(session, hub.options());
    // The cut first attempt leaves the five bytes that make the next one ask for a range.
    ASSERT_EQ(failureKind(*download(downloader)), ModelDownloadError::Kind::unreachable);
    ASSERT_EQ(readAll(ModelDownloader::partialPath(target())), QByteArray("{\"cut"));

    // Asked for the rest from byte 5, the server sends the whole file as if it were the rest.
    FakeHttpServer::Answer wrong = FakeHttpServer::respond(206, bytes, "application/octet-stream");
    // The range claims to start at 0 although 5 was asked for. Appending it would give 5 + 1000 =
    // 1005 bytes.
    wrong.headers.append({QByteArray("Content-Range"), QByteArray("bytes 0-999/1000")});
    hub.enqueue(FakeModelHub::filePath(fileName), wrong);
    const auto resumed = download(downloader);
    ASSERT_EQ(failureKind(*resumed), ModelDownloadError::Kind::unreachable);
    // Keeping the partial file would make the next attempt ask for the same range again.
    EXPECT_FALSE(QFile::exists(ModelDownloader::partialPath(target())));

    const auto fresh = download(downloader);
    ASSERT_TRUE(fresh->succeeded()) << fresh->failureText().toStdString();
    const auto requests = hub.received(FakeModelHub::filePath(fileName));
    // With nothing left on disk, the last request asks for the whole file.
    EXPECT_FALSE(requests.back().hasHeader("Range"));
    EXPECT_EQ(readAll(target()), bytes);
}

} // namespace
